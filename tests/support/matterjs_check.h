// Whether matter.js can serve as a test peer: node 20.19 or newer and the pinned package installed
// under TOVI_MATTERJS_DIR (which the test's target defines). Tests skip with the reason otherwise.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// `node_version`: what `node --version` printed, "" when there is no node. `package`: the matter.js
// package the test loads, e.g. "@matter/protocol". The reason it cannot run, or "" when it can.
inline std::string matterjs_skip_reason(const std::string& node_version, const std::string& package) {
    if (node_version.empty()) return "node is not installed";
    unsigned major = 0, minor = 0;
    if (std::sscanf(node_version.c_str(), "v%u.%u", &major, &minor) != 2) return "node does not run";
    if (major < 20 || (major == 20 && minor < 19)) return "node is older than 20.19";
    const std::string dir = TOVI_MATTERJS_DIR;
    std::ifstream pkg(dir + "/node_modules/" + package + "/package.json");
    if (!pkg) return package + " is not installed under " + dir + " (tools/setup/setup.sh installs it)";
    std::stringstream text;
    text << pkg.rdbuf();
    if (text.str().find("\"version\": \"0.17.9\"") == std::string::npos)
        return package + " is not version 0.17.9";
    return "";
}
