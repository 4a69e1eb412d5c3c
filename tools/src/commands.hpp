// SPDX-License-Identifier: MIT
// The lumo commands. Each takes the words after its name and returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace lumoUtils::tool {

int packCommand(const std::vector<std::string>& words);
int unpackCommand(const std::vector<std::string>& words);
int iniCommand(const std::vector<std::string>& words);
int serveCommand(const std::vector<std::string>& words);
int sendCommand(const std::vector<std::string>& words);
int keygenCommand(const std::vector<std::string>& words);
int demoCommand(const std::vector<std::string>& words);

} // namespace lumoUtils::tool
