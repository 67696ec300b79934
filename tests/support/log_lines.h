// log.txt split into lines with their "[dddddd] " time stamps removed; a line without a stamp is
// kept with "<no stamp>" in front, so tests see it.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

inline bool has_log_stamp(const std::string &line) {
    if (line.size() < 9 || line[0] != '[' || line[7] != ']' || line[8] != ' ') return false;
    for (int i = 1; i < 7; i++)
        if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

inline std::vector<std::string> log_lines(const std::string &log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) out.push_back(has_log_stamp(line) ? line.substr(9) : "<no stamp>" + line);
    return out;
}

// The log's last lines after a clean shutdown.
inline const std::vector<std::string> shutdown_lines = {
    "vemo_exit",           "  cmusic_stop",        "  vemo_main_exit",   "  vemo_config_save",
    "  vemo_sound_exit",   "  vemo_video_exit",    "  vemo_joystick_exit", "  vemo_system_exit",
    "  vemo_items_created: 0", "ok",
};
