// Text helpers of the internet layer for URLs: splitting them and moving
// credentials out of them. Strings are UTF-8. All functions: any thread,
// never block.
#pragma once
#include <string>

namespace kz {

// The host, path (with its leading "/") and port of "proto://user:password@host:port/path";
// Port is the URL's port as a number, or DefaultPort when it is empty or not a number.
void ParseURL2(const std::string& URL, int DefaultPort, std::string& Host, std::string& Path, int& Port);
// Credentials written in the URL ("proto://user:password@host..."); both
// empty without "://" or "@".
void ExtractUserFromURL(const std::string& URL, std::string& UserName, std::string& Password);
// The URL without its credentials.
std::string DeleteUserFromURL(const std::string& URL);

}  // namespace kz
