/*
 * Turns a seed into a complete Plan: which units to load, with what images and hex layout, and
 * which faults the simulated machine injects. make_plan passes one Random through all its choices,
 * so each draw depends on the number of draws before it, and adding or moving one changes the
 * plans of existing seeds. While drawing, it also sums the time the faults may cost and marks
 * which failures they may explain; run_plan builds its time bound and its verdict on these.
 * Plan::describe prints the result for a broken run.
 */
#include "soak/soak_plan.h"

#include <algorithm>
#include <sstream>

#include "link/link.h"

namespace soak {

namespace {

// splitmix64: the same numbers for a seed on every platform and library.
class Random {
public:
    // The seed is mixed first, so that neighbouring seeds do not give
    // shifted copies of one sequence.
    explicit Random(uint64_t seed) : state_(mix(seed ^ 0x7E57AB1E5EEDull)) {}
    // Each call moves the state on by a fixed odd step and returns its mix; unsigned overflow
    // wraps by definition, so the sequence is the same everywhere.
    uint64_t next() { return mix(state_ += 0x9E3779B97F4A7C15ull); }
    // Uniform in [lo, hi].
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(next() % (hi - lo + 1)); }
    // A grid of 10001 points with both ends included: for 0.05 to 0.5, a draw of 0 gives 0.05,
    // 5000 gives 0.275 and 10000 gives 0.5.
    double seconds(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() % 10001) / 10000.0; }
    // Takes one draw whatever the percentage; 0 is never true and 100 always is.
    bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }

private:
    static uint64_t mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

}  // namespace

const char* fault_name(sim::Fault f)
{
    // Without a default label, compilers can warn when a new Fault is not handled here. The soak's
    // table uses these names as its keys.
    switch (f) {
    case sim::Fault::Nak: return "nak";
    case sim::Fault::Drop: return "drop";
    case sim::Fault::Corrupt: return "corrupt";
    case sim::Fault::Short: return "short";
    case sim::Fault::Long: return "long";
    }
    return "?";
}

namespace {

// Spoiled answers that cost no time-out.
sim::Fault fast_fault(Random& r)
{
    // Drop and Short are left out because they cost time, which make_plan caps and adds to
    // fault_seconds itself.
    const sim::Fault kinds[] = {sim::Fault::Nak, sim::Fault::Corrupt, sim::Fault::Long};
    return kinds[r.range(0, 2)];
}

UnitPlan make_unit(Random& r, int station, Depth depth)
{
    UnitPlan u;
    u.station = station;
    const uint32_t total = depth == Depth::Quick ? r.range(1, 3000) : r.range(1, 40000);
    const int runs = static_cast<int>(r.range(1, 4));
    const uint32_t base = 0x80000 + r.range(0, 0x4000);
    u.image = tvtest::firmware_image(static_cast<uint32_t>(r.next()), base, total, runs, 0x400);
    // The last entry is drawn even when another is picked, so the number of draws does not depend
    // on the choice.
    const int record_sizes[] = {16, 32, 64, 255, static_cast<int>(r.range(1, 255))};
    u.hex.record_bytes = record_sizes[r.range(0, 4)];
    const uint32_t granules[] = {16, 0x100, 0x1000, 0x10000};
    u.hex.segment_granule = granules[r.range(0, 3)];
    // The start address below is drawn even without a start record, again to keep the number of
    // draws fixed.
    u.hex.start_record = r.chance(80);
    u.hex.start_segment = static_cast<uint16_t>(r.range(0x8000, 0xEFFF));
    u.hex.start_offset = static_cast<uint16_t>(r.range(0, 0xFFFF));
    u.hex.line_end = r.chance(50) ? "\r\n" : "\n";
    return u;
}

}  // namespace

Plan make_plan(uint64_t seed, Depth depth)
{
    Random r(seed);
    Plan p;
    p.seed = seed;
    p.erase = r.chance(50);
    // Ascending order keeps `units` in station order. The list may stay empty, and without an
    // erase the run then has no step at all.
    for (int station = 0; station < sim::SIM_STATIONS; ++station)
        if (r.chance(55))
            p.units.push_back(make_unit(r, station, depth));

    sim::Options& o = p.options;
    o.erase_seconds = r.seconds(0.005, 0.04);
    o.program_seconds = r.seconds(0.005, 0.04);
    o.wire_time = false;
    // One erase, plus one programming time per unit: 0.02 s of erase and three units at 0.03 s
    // make 0.11 s.
    p.fault_seconds = (p.erase ? o.erase_seconds : 0) + o.program_seconds * static_cast<double>(p.units.size());

    if (r.chance(15)) {
        o.silent_seconds = r.seconds(0.05, depth == Depth::Quick ? 0.6 : 2.0);
        p.fault_seconds += o.silent_seconds + 0.5;
    }
    for (const UnitPlan& u : p.units)
        if (r.chance(20)) {
            o.not_ready[u.station] = r.seconds(0.01, 0.2);
            p.fault_seconds += o.not_ready[u.station];
        }

    // Single spoiled answers, most of them early in the run, where the
    // erase, the first units and their end frames are.
    const int singles = static_cast<int>(r.range(0, depth == Depth::Quick ? 6 : 20));
    int drops = 0;
    int shorts = 0;
    const int max_drops = depth == Depth::Quick ? 1 : 4;
    for (int i = 0; i < singles; ++i) {
        const uint64_t exchange = r.chance(60) ? r.range(1, 60) : r.range(1, 600);
        sim::Fault f = fast_fault(r);
        // The chance is drawn before the cap is looked at, so reaching the cap does not save a
        // draw. Quick plans get at most 1 drop and 2 shorts, thorough ones 4 and 8.
        if (r.chance(15) && drops < max_drops) {
            f = sim::Fault::Drop;
            drops++;
        } else if (r.chance(15) && shorts < 2 * max_drops) {
            f = sim::Fault::Short;
            shorts++;
        }
        // An exchange drawn twice keeps the later fault, while the counts keep both. fault_seconds
        // can therefore come out too high, which only loosens the time bound.
        o.faults[exchange] = f;
    }
    p.fault_seconds += drops * 1.0 + shorts * 0.25;

    // A burst of spoiled answers in a row; from 11 on, the frame is given up.
    if (r.chance(25)) {
        const bool fatal_burst = r.chance(depth == Depth::Quick ? 15 : 30);
        const uint32_t length = fatal_burst ? r.range(11, 14) : r.range(2, 10);
        const uint64_t first = r.range(1, 200);
        // Overwrites single faults in its way. It uses only the fast kinds, so even the longest
        // burst adds nothing to fault_seconds.
        for (uint64_t e = first; e < first + length; ++e)
            o.faults[e] = fast_fault(r);
    }

    // Stations that fail by themselves.
    std::vector<int> stations;
    // Lists each station once, in the order the run reaches it. The erase goes through station 0,
    // so with an erase that one comes first and is skipped among the units.
    if (p.erase)
        stations.push_back(0);
    for (const UnitPlan& u : p.units)
        if (u.station != 0 || !p.erase)
            stations.push_back(u.station);
    if (!stations.empty()) {
        if (r.chance(6)) {
            const int s = stations[r.range(0, static_cast<uint32_t>(stations.size() - 1))];
            o.absent.insert(s);
            p.doomed.insert(s);
        }
        // Drawn from the units alone, since this fault counts data frames, which a station without
        // a download does not get.
        if (!p.units.empty() && r.chance(6)) {
            const int s = p.units[r.range(0, static_cast<uint32_t>(p.units.size() - 1))].station;
            o.fatal_after[s] = static_cast<int>(r.range(0, 3));
            p.doomed.insert(s);
        }
        if (depth == Depth::Thorough && r.chance(4)) {
            const int s = stations[r.range(0, static_cast<uint32_t>(stations.size() - 1))];
            o.silent_stations.insert(s);
            p.doomed.insert(s);
            p.fault_seconds += 6.0;
            // The first station is addressed while the link is still connecting, where a missing
            // answer is polled without end; a later one ends with the link fatal instead.
            if (s == stations.front())
                p.may_poll_forever = true;
        }
    }

    // The longest row of spoiled answers decides whether the link may die.
    uint64_t row = 0;
    uint64_t prev = 0;
    for (const auto& [exchange, fault] : o.faults) {
        // Relies on `faults` being in ascending order. Counting over the finished map also catches
        // neighbours from separate draws: a burst at 20 to 29 with a single fault at 30 is a row
        // of 11, though the burst alone has 10.
        row = (row > 0 && exchange == prev + 1) ? row + 1 : 1;
        prev = exchange;
        if (row > static_cast<uint64_t>(MAXRETRY))
            p.may_turn_fatal = true;
    }

    if (r.chance(depth == Depth::Quick ? 3 : 6))
        p.hangup_seconds = r.seconds(0.01, depth == Depth::Quick ? 0.5 : 2.0);

    // Thorough plans also hold answers back, as a unit busy before it
    // answers, though never as long as the receive time-out: such a run
    // must still succeed. (Drawn last, so quick plans stay as they were.)
    if (depth == Depth::Thorough && r.chance(20)) {
        const int slow = static_cast<int>(r.range(1, 4));
        for (int i = 0; i < slow; ++i) {
            const double delay = r.seconds(0.05, 0.5);
            // As with the faults, a repeated exchange keeps the last delay while fault_seconds
            // adds both.
            o.answer_delay[r.range(1, 300)] = delay;
            p.fault_seconds += delay;
        }
    }
    return p;
}

// Names only the faults the plan has, so a broken run's line stays short; numbers before a colon
// are exchanges.
std::string Plan::describe() const
{
    std::ostringstream s;
    s << "seed " << seed << ": " << (erase ? "erase" : "no erase") << ", units";
    for (const UnitPlan& u : units)
        s << ' ' << sim::unit_name(u.station) << '(' << u.image.size() << " bytes, records of "
          << u.hex.record_bytes << ')';
    if (units.empty())
        s << " none";
    const sim::Options& o = options;
    if (o.silent_seconds > 0)
        s << "; switched on after " << o.silent_seconds << " s";
    for (const auto& [st, sec] : o.not_ready)
        s << "; " << sim::unit_name(st) << " not ready " << sec << " s";
    if (!o.faults.empty()) {
        s << "; faults";
        for (const auto& [e, f] : o.faults)
            s << ' ' << e << ':' << fault_name(f);
    }
    for (int st : o.absent)
        s << "; " << sim::unit_name(st) << " not connected";
    for (const auto& [st, n] : o.fatal_after)
        s << "; " << sim::unit_name(st) << " fatal after " << n << " data frames";
    for (int st : o.silent_stations)
        s << "; " << sim::unit_name(st) << " silent";
    for (const auto& [e, sec] : o.answer_delay)
        s << "; answer " << e << " held back " << sec << " s";
    if (hangup_seconds > 0)
        s << "; port pulled out after " << hangup_seconds << " s";
    return s.str();
}

}  // namespace soak
