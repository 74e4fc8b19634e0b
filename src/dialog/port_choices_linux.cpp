// Port tips and choices from the kernel's list of serial ports.
#include "dialog/port_choices.h"

#include "serial/port_list.h"

namespace {

std::string Holder(const PortInfo& port)
{
    return port.holder.empty() ? "another program" : port.holder;
}

std::string PortTip(const std::vector<PortInfo>& ports, const std::string& path)
{
    const PortInfo* port = Portlist_find(ports, path);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // "literal" + std::string in an optimised build.
    std::string tip = path;
    if (port && port->device != path)
        tip.append(" (").append(port->device).append(")");
    if (port)
        tip.append("\n").append(Portlist_describe(*port));
    if (port && port->holder_pid != 0)
        tip.append("\nin use by ").append(Holder(*port));
    tip += Portlist_present(ports, path) ? "\npresent" : "\nnot present";
    return tip;
}

}  // namespace

std::vector<std::string> PortTips(const std::vector<std::string>& paths)
{
    const std::vector<PortInfo> ports = Portlist_scan(false);
    std::vector<std::string> tips;
    for (const std::string& path : paths)
        tips.push_back(PortTip(ports, path));
    return tips;
}

std::vector<TPortChoice> PortChoices(const std::string& current_path)
{
    const std::vector<PortInfo> ports = Portlist_scan(false);
    const PortInfo* chosen = Portlist_find(ports, current_path);
    std::vector<TPortChoice> choices;
    for (const PortInfo& info : ports) {
        TPortChoice choice;
        // The stable name where there is one: it survives replugging.
        choice.path = info.by_id.empty() ? info.device : info.by_id;
        choice.text = choice.path + "  \u2013  " + Portlist_describe(info);
        if (info.holder_pid != 0)
            choice.text += " (in use by " + Holder(info) + ")";
        choice.current = chosen == &info;
        choices.push_back(choice);
    }
    return choices;
}

std::string PortDefaultDevice(int port)
{
    return "/dev/ttyS" + std::to_string(port);
}
