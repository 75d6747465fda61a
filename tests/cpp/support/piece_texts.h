#pragma once
// Texts for the tests that check a fast path against a plain reference:
// every text of up to `most` pieces drawn from a list, in a fixed
// pseudo-random order, so that a failure repeats.
#include <functional>
#include <random>
#include <span>
#include <string>

namespace sh::testing {

inline void for_piece_texts(std::span<const std::string> pieces, int most, int rounds, unsigned seed,
                            const std::function<void(const std::string&)>& check) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n)
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
        check(text);
    }
}

}  // namespace sh::testing
