/*
 * Answers frames for one station as a small state machine driven by the caller's clock. No timer
 * runs: a timed step ends when a later call finds that its time has come, so `now` must not run
 * backwards. Accepted data goes into an image that outlives reset() and is replaced when the next
 * download opens. There is no lock here, so the owner must keep calls from overlapping.
 */
#include "sim/unit.h"

#include "wire/frame.h"

namespace sim {

namespace {

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Unit::Unit(int station, UnitConfig config) : station_(station), config_(config) {}

// Ends a timed step whose time has come.
void Unit::settle(double now)
{
    if (pending_ && now >= until_) {
        pending_ = false;
        status_ = then_;
        ready_ = true;
    }
    // Tested last so that fatal wins over the status a finished step has just set.
    if (config_.fatal_after >= 0 && accepted_ >= static_cast<uint32_t>(config_.fatal_after))
        become_fatal();
}

void Unit::busy(uint8_t status, double seconds, uint8_t then, double now)
{
    status_ = status;
    ready_ = false;
    pending_ = true;
    until_ = now + seconds;
    then_ = then;
    // A step of 0 seconds ends at once here, so its busy status is never reported.
    settle(now);
}

void Unit::become_fatal()
{
    status_ = STATUS_FATAL;
    ready_ = false;
    pending_ = false;
}

uint8_t Unit::state_byte(double now)
{
    settle(now);
    // The mask keeps the status in the low six bits, so it cannot spill into bits 6 and 7 of the
    // answer.
    return static_cast<uint8_t>((ready_ ? ANSWER_READY : 0) | (status_ & 0x3F));
}

// Gives the status settle() would lead to without changing the unit, so the two must be kept in
// step.
uint8_t Unit::status(double now) const
{
    if (config_.absent)
        return STATUS_NOT_CONNECTED;
    if (status_ == STATUS_FATAL)
        return status_;
    if (config_.fatal_after >= 0 && accepted_ >= static_cast<uint32_t>(config_.fatal_after))
        return STATUS_FATAL;
    return pending_ && now >= until_ ? then_ : status_;
}

uint8_t Unit::rejection(double now)
{
    if (config_.absent)
        return STATUS_NOT_CONNECTED;
    return state_byte(now);
}

uint8_t Unit::handle(uint8_t command, const uint8_t* payload, uint16_t length, double now)
{
    if (config_.absent)
        return ANSWER_ACK | STATUS_NOT_CONNECTED;
    settle(now);
    if (status_ == STATUS_FATAL)  // a failed unit takes nothing more
        return ANSWER_ACK | STATUS_FATAL;

    switch (command) {
    case CMD_POLL:
        if (length != 0)
            break;
        return ANSWER_ACK | state_byte(now);
    case CMD_ERASE:
        if (station_ != 0 || length != 0)
            break;
        // A resend while the erase runs does not start it again.
        if (!(pending_ && status_ == STATUS_ERASING_EEPROM))
            busy(STATUS_ERASING_EEPROM, config_.erase_seconds, STATUS_EEPROM_ERASED, now);
        return ANSWER_ACK | state_byte(now);
    case CMD_DATA:
        return data(payload, length, now);
    case CMD_END:
        return end(payload, length, now);
    default:
        break;
    }
    return state_byte(now);  // NAK: a frame this unit does not take
}

// The first frame of a download starts a fresh image.
void Unit::open_session()
{
    if (session_)
        return;
    session_ = true;
    image_ = Image{};
}

uint8_t Unit::data(const uint8_t* payload, uint16_t length, double now)
{
    // The header takes 5 bytes, number and address, so length 6 carries one data byte.
    if (length < 6)
        return state_byte(now);
    const uint8_t seq = payload[0];
    const uint32_t address = le32(payload + 1);
    const uint32_t count = length - 5u;

    // A finished unit takes a new download that starts again at 0.
    if (image_.ended && seq == 0) {
        // Without this, a finished download whose last number was 0 would make the new frame 0
        // look like a resend.
        session_ = false;
        have_last_ = false;
    }
    if (have_last_ && seq == last_seq_)  // the answer was lost: acknowledge again
        return ANSWER_ACK | state_byte(now);
    const uint8_t expected = session_ ? next_seq_ : 0;
    if (seq != expected)
        return state_byte(now);

    // The end is exclusive, so the last byte may sit just below the restart vector. The sum is 64
    // bits wide because 0xFFFFFFFF + 1 would otherwise wrap to 0 and pass.
    if (address < APPL_START_ADDR || static_cast<uint64_t>(address) + count > APPL_RESTART_VECTOR_ADDR) {
        become_fatal();
        return ANSWER_ACK | STATUS_FATAL;
    }
    open_session();
    for (uint32_t i = 0; i < count; ++i)
        image_.bytes[address + i] = payload[5 + i];
    ++image_.data_frames;
    ++accepted_;
    have_last_ = true;
    last_seq_ = seq;
    next_seq_ = static_cast<uint8_t>(seq + 1);

    // data_frames counts within one image, so each new download erases again, while accepted_ runs
    // on until reset(). Frames taken during the erase leave its status alone.
    if (image_.data_frames == 1 && config_.flash_erase_seconds > 0)
        busy(STATUS_ERASING, config_.flash_erase_seconds, STATUS_PROGRAMMING, now);
    else if (!pending_) {
        status_ = STATUS_PROGRAMMING;
        ready_ = true;
    }
    return ANSWER_ACK | state_byte(now);
}

uint8_t Unit::end(const uint8_t* payload, uint16_t length, double now)
{
    if (length != 4)
        return state_byte(now);
    open_session();
    image_.start_address = le32(payload);
    // A repeated end frame is acknowledged but does not restart the programming time.
    if (!image_.ended) {
        image_.ended = true;
        busy(STATUS_PROGRAMMING, config_.program_seconds, STATUS_DONE, now);
    }
    return ANSWER_ACK | state_byte(now);
}

void Unit::reset()
{
    status_ = STATUS_NONE;
    ready_ = true;
    pending_ = false;
    session_ = false;
    have_last_ = false;
    last_seq_ = 0;
    next_seq_ = 0;
    accepted_ = 0;
}

}  // namespace sim
