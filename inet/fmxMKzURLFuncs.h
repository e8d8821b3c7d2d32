// Text helpers of the internet layer: splitting URLs and moving credentials
// in and out of them, reading values out of camera replies (name=value
// lists, XML-like tags, colon lines), percent-encoding and Base64.
// Strings are UTF-8. All functions: any thread, never block.
#pragma once
#include <cstdint>
#include <string>

namespace kz {

// ---- Small text helpers
std::string KzLowerCase(const std::string& S);
std::string KzUpperCase(const std::string& S);
// Without leading and trailing spaces, tabs, CR and LF.
std::string KzTrim(const std::string& S);
// Position of What in S at or after From, ignoring ASCII letter case; npos when absent.
size_t KzPosI(const std::string& S, const std::string& What, size_t From = 0);
// A decimal integer (optionally signed, surrounding blanks allowed) or Default.
int64_t KzStrToIntDef(const std::string& S, int64_t Default);
// Removes one pair of matching single or double quotes around a value of at
// least two characters.
std::string KzUnquote(const std::string& S);

// ---- URLs
// Splits "proto://user:password@host:port/path". Missing parts are empty;
// Path keeps its leading "/". Credentials end at the last "@" before the host;
// user name and password come out percent-decoded ("p%40ss" is "p@ss").
void ParseURL(const std::string& URL, std::string& Protocol, std::string& Host, std::string& Port,
              std::string& UserName, std::string& Password, std::string& Path);
// ParseURL, with Port the port as a number, or DefaultPort when it is empty or
// not a number.
void ParseURL2(const std::string& URL, int DefaultPort, std::string& Host, std::string& Path, int& Port);
// Credentials written in the URL ("proto://user:password@host..."),
// percent-decoded; both empty without "://" or "@".
void ExtractUserFromURL(const std::string& URL, std::string& UserName, std::string& Password);
// The URL without its credentials.
std::string DeleteUserFromURL(const std::string& URL);
// Inserts UserPart (for example "user:password@") right after "://", as it is.
std::string AddUserToURL(const std::string& URL, const std::string& UserPart);
// The user part of a URL for UserName and Password, each percent-encoded
// (KzEncodeURLComponent): "user:password@", "user@" without a password,
// empty without a user name.
std::string KzMakeUserPart(const std::string& UserName, const std::string& Password);
// Percent-encodes every byte but letters, digits and "-._~", so that the
// text can stand as a user name, password or query value in a URL.
std::string KzEncodeURLComponent(const std::string& Text);
// Host, with ":" and the port unless the port is 0 or the protocol's default.
std::string GetHTTPHost(const std::string& Host, int Port);
std::string GetRTSPHost(const std::string& Host, int Port);

std::string URLEncode(const std::string& Text);
// "%" and two hexadecimal digits become that byte; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string URLDecode(const std::string& Text);

// ---- Reply values. Name is matched ignoring letter case and must start a
// word; a quoted value loses its quotes.
// "name=value;" lists (a value ends at ";", else at the end of its line).
bool URL_HasValue(const std::string& Text, const std::string& Name);
std::string URL_GetValue(const std::string& Text, const std::string& Name);
std::string URL_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default);
int64_t URL_GetValueInt(const std::string& Text, const std::string& Name, int64_t Default);
// False when absent or "no", true for "yes", else the number's low 8 bits are
// non-zero. A value that is none of these raises EKzConvertError.
bool URL_GetValueBool(const std::string& Text, const std::string& Name);
// "<name>value</name>" tags.
bool XML_HasValue(const std::string& Text, const std::string& Name);
std::string XML_GetValue(const std::string& Text, const std::string& Name);
std::string XML_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default);
int64_t XML_GetValueInt(const std::string& Text, const std::string& Name, int64_t Default);
bool XML_GetValueBool(const std::string& Text, const std::string& Name);
// "name=value" lines (a value ends at its line's end, never at ";").
bool LINE_HasValue(const std::string& Text, const std::string& Name);
std::string LINE_GetValue(const std::string& Text, const std::string& Name);
std::string LINE_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default);
int64_t LINE_GetValueInt(const std::string& Text, const std::string& Name, int64_t Default);
// "name=value" pairs split at "&", ",", CR or LF.
bool PAIR_HasValue(const std::string& Text, const std::string& Name);
std::string PAIR_GetValue(const std::string& Text, const std::string& Name);
int64_t PAIR_GetValueInt(const std::string& Text, const std::string& Name, int64_t Default);
// "name: value" lines.
bool URLC_HasValue(const std::string& Text, const std::string& Name);
std::string URLC_GetValue(const std::string& Text, const std::string& Name);
int64_t URLC_GetValueInt(const std::string& Text, const std::string& Name, int64_t Default);

// ---- Base64 (RFC 4648, "=" padding), byte for byte.
std::string EncodeBase64(const std::string& Text);
// Empty unless the length is a multiple of 4 and every character belongs to
// the alphabet (padding only at the end).
std::string DecodeBase64(const std::string& Text);

}  // namespace kz
