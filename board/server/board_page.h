// The page of the boards the service serves at /, and its script at
// /board.js, which reads the boards through the service's own API.
#pragma once
#include <string>

std::string boardPageHtml();
std::string boardPageScript();
