// The window's options for opening a session: --keys, --at and --open.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

struct PlayerOptions {
    std::string keys, at, open;
    CLI::Option* keys_option = nullptr;
    CLI::Option* at_option = nullptr;
    CLI::Option* open_option = nullptr;
};

void add_player_options(CLI::App& app, PlayerOptions& options);

// Reads the session the options name into the player. Returns false with
// the message to give in *error (a bad script, file, address or frame).
bool load_player_options(const PlayerOptions& options, std::string* error);
