// Where the window's files go. Run from a terminal, in the current folder, as
// the program on DOS wrote its tst.log. Started from a desktop menu (whose
// entry passes --folders standard), in the folders a desktop has for them:
// tst.log in the program's state folder, F12 pictures in the pictures folder.
#pragma once

#include <string>

enum class FolderChoice { current, standard };

struct Folders {
    std::string log;       // for tst.log: "." or an absolute path
    std::string pictures;  // for F12
};

// $XDG_STATE_HOME/ribbonmelt (an absolute XDG_STATE_HOME only, else
// ~/.local/state/ribbonmelt); "" without a home.
std::string state_folder();
// What `xdg-user-dir PICTURES` says when that is a folder, else the home
// folder; "" without a home.
std::string pictures_folder();

Folders choose_folders(FolderChoice choice);

// Makes a folder and those above it that are missing, new ones private
// (0700). On failure says why in *error, naming the folder.
bool make_folder(const std::string& path, std::string* error);

// The path as a user reads it: the home folder as "~".
std::string shown_path(const std::string& path);
