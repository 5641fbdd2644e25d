// Hex helpers for tests, on the octet vectors the coders read and write.
#ifndef MOLVANE_TESTING_HEX_H
#define MOLVANE_TESTING_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The octets of hex text such as "80 01 05" (see ext::parseHex); text that is
// not hex throws std::invalid_argument, so a typo in test data shows.
std::vector<char> fromHex(const std::string& text);
// "80 01 05".
std::string toHex(const std::vector<char>& octets);
// "80 0A 05": the size octets at data, in capitals.
std::string upperHex(const void* data, size_t size);
std::string upperHex(const std::vector<uint8_t>& octets);

#endif
