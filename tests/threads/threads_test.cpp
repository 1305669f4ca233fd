// Many threads converting at once, each on contexts of its own, must get exactly what one
// thread gets: the module keeps all state in the context and writes no global.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "conv.h"

using namespace mzk_test;

namespace {

struct Case {
    Bytes input;
    uint32_t behavior;
    size_t room;
};

struct Result {
    Bytes out;
    size_t consumed;
    uint64_t result;
    int err;
    // Return value and errno count as much as the bytes: runs with the same output that stopped
    // for different reasons are unequal.
    bool operator==(const Result& o) const {
        return out == o.out && consumed == o.consumed && result == o.result && err == o.err;
    }
};

// Text of every code set with illegal bytes, cut characters, C1 bytes, NULs and hex texts.
Bytes mixed_text(std::mt19937& rng, size_t items) {
    auto pick = [&](int lo, int hi) {
        return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    static const char* const hex_texts[] = {"IL--41", "NI--8F", "IL--4G", "NI--a1"};
    Bytes s;
    for (size_t k = 0; k < items; ++k) {
        // Each piece adds one to six bytes, so `items` is not the length. Two of the ten values
        // draw a random pair of high bytes, which makes that piece twice as frequent.
        switch (pick(0, 9)) {
            case 0: s.push_back(pick(0x00, 0x7F)); break;
            case 1: s.push_back(pick(0x80, 0x9F)); break;
            case 2: s.insert(s.end(), {0x8E, pick(0xA1, 0xE0)}); break;
            case 3:
            case 4: s.insert(s.end(), {pick(0xA1, 0xFE), pick(0xA1, 0xFE)}); break;
            case 5: s.insert(s.end(), {0x8F, pick(0xA1, 0xFE), pick(0xA1, 0xFE)}); break;
            case 6: s.push_back(pick(0, 1) ? 0xA0 : 0xFF); break;
            case 7: s.push_back(pick(0xA1, 0xFE)); break;  // a lead cut short by what follows
            case 8: {
                const std::string t = hex_texts[pick(0, 3)];
                s.insert(s.end(), t.begin(), t.end());
                break;
            }
            default: s.insert(s.end(), {0xA4, 0xF7}); break;  // a pair
        }
    }
    return s;
}

std::vector<Case> make_cases() {
    // A fixed seed repeats the same cases on every run of a build. Another standard library may
    // draw other numbers, which does no harm because the references come from the same run.
    std::mt19937 rng(20261220);
    const uint32_t words[] = {0,
                              BHV_ILSEQ_DROP | BHV_NONID_DROP,
                              BHV_ILSEQ_HEX | BHV_NONID_HEX,
                              BHV_SUBST_INVALID,
                              BHV_SUBST_INVALID | BHV_NONID_HEX | BHV_ILSEQ_UNHEX,
                              BHV_ILSEQ_DROP | BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX | BHV_TRANSLIT};
    const size_t rooms[] = {5, 37, 4096};
    std::vector<Case> cases;
    // Eight texts of 100 to 520 pieces, each under 6 words and 3 rooms, give 144 cases.
    for (int i = 0; i < 8; ++i) {
        const Bytes text = mixed_text(rng, 100 + 60 * i);
        for (uint32_t w : words)
            for (size_t r : rooms) cases.push_back({text, w, r});
    }
    return cases;
}

Result convert_case(const Case& c) {
    Context ctx(c.behavior);
    const Drive d = drive(ctx.cd, c.input, c.room);
    return {d.out, d.consumed, d.result, d.err};
}

Result convert_string(const Case& c) {
    Bytes out(c.room);
    uint64_t inlen = c.input.size();
    uint64_t outlen = out.size();
    errno = 0;
    const uint64_t r = _icv_iconvstr(c.input.data(), &inlen, out.data(), &outlen,
                                     static_cast<int32_t>(c.behavior));
    // errno is read only after a return of -1, so a value left behind by a success cannot make two
    // results differ.
    const int err = r == static_cast<uint64_t>(-1) ? errno : 0;
    // The call leaves in outlen the room not used: with room 37 and 5 left, 32 bytes are kept.
    out.resize(c.room - outlen);
    return {out, static_cast<size_t>(c.input.size() - inlen), r, err};
}

}  // namespace

TEST(Threads, ConcurrentConversionsGiveTheSingleThreadedResults) {
    // The references are complete before a thread starts and only read afterwards, so the threads
    // share them without a lock.
    const std::vector<Case> cases = make_cases();
    std::vector<Result> conv_ref, str_ref;
    for (const Case& c : cases) {
        conv_ref.push_back(convert_case(c));
        str_ref.push_back(convert_string(c));
    }

    const int threads = 8;
    // A start gate: each thread takes one off and spins until the count is 0, so that no thread
    // converts before all 8 are running and the conversions overlap.
    std::atomic<int> waiting{threads};
    // Each thread adds only to its own element and the sums are read after the joins, so plain
    // ints are enough.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // One context of this thread's own lives across all its conversions, with the
            // word changed and the state reset between them.
            Context mine;
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (size_t k = 0; k < 2 * cases.size(); ++k) {
                // Threads walk the cases from different starts: thread 1 takes 13, 20, 27 and so
                // on. The step 7 shares no factor with 144, so the 288 rounds visit each case
                // exactly twice; a case count divisible by 7 would leave some out.
                const size_t i = (k * 7 + static_cast<size_t>(t) * 13) % cases.size();
                const Case& c = cases[i];
                if (!(convert_case(c) == conv_ref[i])) ++mismatches[t];
                if (!(convert_string(c) == str_ref[i])) ++mismatches[t];
                int32_t word = static_cast<int32_t>(c.behavior);
                _icv_iconvctl(mine.cd, CTL_SET_BEHAVIOR, &word);
                _icv_iconv(mine.cd, nullptr, nullptr, nullptr, nullptr);
                const Drive d = drive(mine.cd, c.input, c.room);
                if (d.out != conv_ref[i].out || d.err != conv_ref[i].err) ++mismatches[t];
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
