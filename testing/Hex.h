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
// "0000000100000005...": 32-bit words in the board's big-endian order, as
// the sim's "raise" takes a driver record.
std::string boardWordsHex(const uint32_t* words, size_t count);
template <size_t N>
std::string boardWordsHex(const uint32_t (&words)[N]) {
  return boardWordsHex(words, N);
}

#endif
