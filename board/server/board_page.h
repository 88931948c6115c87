// The page of the boards the service serves at /: one file of HTML, style
// and script that reads the boards through the service's own API.
#pragma once
#include <string>

std::string boardPageHtml();
