// What the port buttons tell about the devices behind them, and the serial
// ports the machine has for their menus. Each platform finds its ports by
// its own means (udev on Linux) and gives its own implementation.
#pragma once

#include <string>
#include <vector>

// One serial port found on the machine, as a port button's menu offers it.
struct TPortChoice {
    std::string path;  // what the port button will stand for
    std::string text;  // the menu line
    bool current = false;  // the device the button stands for now
};

// The tooltip of each port button, for the devices `paths` the buttons
// stand for, in order: the device (and where a link leads), what it is, who
// holds it, and whether it is there.
std::vector<std::string> PortTips(const std::vector<std::string>& paths);
// The serial ports found on the machine; `current_path` is the device the
// button stands for now.
std::vector<TPortChoice> PortChoices(const std::string& current_path);
// The device port index `port` stands for without an entry of its own.
std::string PortDefaultDevice(int port);
