#pragma once
// Whether a JACK server may be there, asked without calling libjack.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvane {

// Whether a JACK server may be there to connect to: jackd's socket for the
// server's name, or PipeWire's (whose libjack may stand in for jackd's).
// Without either, libjack is left alone: it maps JACK's shared registry on
// every try, which a jackd starting up may be writing.
inline bool JackServerMayBeThere()
{
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string prefix = std::string("jack_") + (named && *named ? named : "default") + "_";
    std::error_code ignored;
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (f.path().filename().string().starts_with(prefix)) return true;
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string socket = remote && *remote ? remote : "pipewire-0";
    if (socket.starts_with("/")) return std::filesystem::exists(socket, ignored);
    for (const char* dir : {std::getenv("PIPEWIRE_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR")})
        if (dir && *dir && std::filesystem::exists(std::filesystem::path(dir) / socket, ignored)) return true;
    return false;
}

} // namespace korvane
