#pragma once

#include <string>

// Where the directory database lives. Each value comes from the environment
// variable of the same name, or the built-in default when it is not set:
//   directoryHost      "localhost" (libmariadb then uses the local socket, not the port)
//   directoryPort      3306
//   directoryDatabase  "gzelyqrkp"
//   directoryAccount   "gzelyqrkp"
//   directoryPassword  "rowmelt"
struct DirectorySettings {
    std::string host;
    unsigned int port;
    std::string database;
    std::string account;
    std::string password;

    static DirectorySettings fromEnvironment();
};
