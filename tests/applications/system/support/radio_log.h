// The network processor's call log, as the radio tests read it: the entries of one kit function
// with their arguments and simulated times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sim_nwp.h>

struct RadioCall {
    std::string name;
    std::string args;
    uint64_t ms;
};

// Every entry since the last reset whose name is one of `names` (all when empty), in order.
inline std::vector<RadioCall> radio_calls(const std::vector<std::string>& names = {}) {
    std::vector<RadioCall> calls;
    for (uint32_t i = 0; i < sim_nwp_call_log_size(); i++) {
        const std::string name = sim_nwp_call_log_at(i);
        bool wanted = names.empty();
        for (const std::string& n : names) wanted = wanted || n == name;
        if (wanted) calls.push_back({name, sim_nwp_call_args_at(i), sim_nwp_call_time_ns_at(i) / 1000000});
    }
    return calls;
}
