// What qexmerge is asked to do, read from its command line.
#pragma once

#include "merge/text/text.h"

#include <vector>

struct Invocation {
    bool yes = false;      // --yes: the confirmation is answered Yes
    bool dry_run = false;  // --dry-run: decide everything, write nothing
    bool verbose = false;  // --verbose: one line per entry
    bool help = false;     // --help or -h
    bool version = false;  // --version or -V
    Text backup_directory;  // --backup-dir DIR: keep what the merge changes there
    Text undo_directory;    // --undo DIR: undo the merge kept there
    Text main_directory;
    Text secondary_directory;
    std::vector<Text> further_secondary_directories;  // after the first, in the order given
    Text error;  // what is wrong with the command line, if anything
};

// Reads the arguments that follow the program's name. Options may stand
// anywhere; one that takes a directory takes the next argument, or what
// follows its "="; short ones combine ("-yn"); after "--" everything is a
// directory.
Invocation read_command_line(const std::vector<Text>& arguments);

extern const char usage_text[];
// What --version prints: "qexmerge X.Y.Z" and a line end.
extern const char version_text[];
// What follows the usage line in --help.
extern const char help_text[];
