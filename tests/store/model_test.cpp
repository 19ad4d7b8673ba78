// The index against a model: random adds (equal keys and repeated pairs included), finds
// and partial and whole scans, checked step by step against an ordered set of (key,
// record number) pairs, with a close and reopen between rounds. Fixed seeds.
#include "store/store.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

// The engine's order: keys as unsigned bytes or as doubles, then record numbers.
struct key_order {
    bool numeric;
    // Builds the value from byte 7 down to byte 0, so the key is read as little-endian whatever
    // the host's byte order. The key must hold at least 8 bytes.
    static double as_double(const std::string &k) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(k[static_cast<std::size_t>(i)]);
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    int keys(const std::string &a, const std::string &b) const {
        if (numeric) {
            double x = as_double(a), y = as_double(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        return a < b ? -1 : a > b ? 1 : 0; // std::string compares char_traits<char>: unsigned
    }
    // The record number breaks ties: equal keys with different numbers are separate entries, while
    // the same pair twice counts as one.
    bool operator()(const std::pair<std::string, std::int32_t> &a,
                    const std::pair<std::string, std::int32_t> &b) const {
        int c = keys(a.first, b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    }
};

using model = std::set<std::pair<std::string, std::int32_t>, key_order>;

struct model_case {
    const char *what;
    ndx_layout layout;
    int key_space; // distinct keys drawn from
};

std::string make_key(const model_case &c, long n) {
    if (c.layout.key_type == 1) {
        // With key_space 700, n = 0 gives -87.5, n = 350 gives 0 and n = 699 gives 87.25.
        double d = (static_cast<double>(n) - c.key_space / 2.0) / 4.0; // negatives and fractions
        std::uint64_t v;
        std::memcpy(&v, &d, sizeof v);
        std::string k(8, '\0');
        for (int i = 0; i < 8; ++i)
            k[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
        return k;
    }
    std::string k = ndx_num_key(n, static_cast<int>(c.layout.key_length));
    // In a four-byte layout the key for 7 thus sorts behind "0599". The replaced digit is a
    // leading zero for the key spaces used here, so different n still give different keys.
    if (n % 7 == 0)
        k[0] = static_cast<char>(0xE9); // a byte above 0x7F sorts after the digits
    return k;
}

class NdxModel : public ::testing::TestWithParam<model_case> {
  protected:
    void TearDown() override { ndx_close_all(); }
};

TEST_P(NdxModel, AgreesWithOrderedSet) {
    const model_case &c = GetParam();
    temp_dir dir;
    std::string path = dir.file("m.ndx");
    write_file(path, ndx_empty(c.layout));
    key_order order{c.layout.key_type == 1};
    // The model outlives the rounds, so each reopened file is checked against everything added
    // since the start.
    model m(order);
    std::mt19937 rng(1234567);
    ndx_file *h = nullptr;
    std::uint8_t key[NDX_MAX_KEY];
    std::int32_t recno = 0, next_recno = 1;
    const std::size_t kl = c.layout.key_length;
    // Captures by reference, so each call sees what the latest ndx call left in key and recno. The
    // key has no terminator, hence the explicit length.
    auto got = [&] {
        return std::make_pair(std::string(reinterpret_cast<char *>(key), kl), recno);
    };

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        for (int i = 0; i < 400; ++i) {
            std::string k =
                make_key(c, static_cast<long>(rng() % static_cast<unsigned>(c.key_space)));
            std::int32_t r = next_recno++;
            // On the very first add the model is empty, so i = 0 falls through to the random
            // record number below. A repeated pair must be accepted with DB_OK and change nothing,
            // just as emplace ignores it.
            if (i % 10 == 0 && !m.empty()) { // a pair that is already there
                auto it = m.begin();
                std::advance(it, static_cast<long>(rng() % m.size()));
                k = it->first;
                r = it->second;
            } else if (i % 5 == 0) {
                r = static_cast<std::int32_t>(rng() % 50000) + 1; // record numbers out of order
            }
            ASSERT_EQ(ndx_add(h, bytes(k), k.size(), r), DB_OK);
            m.emplace(k, r);
        }
        for (int i = 0; i < 150; ++i) {
            // The range reaches two past the keys ever added. In the numeric layout those two lie
            // above every stored key and must end in DB_EOF.
            std::string k =
                make_key(c, static_cast<long>(rng() % static_cast<unsigned>(c.key_space + 2)));
            // INT_MIN is below any record number used, so this lands on the first entry of an
            // equal key, or else on the next greater key.
            auto it = m.lower_bound({k, INT_MIN});
            int res = ndx_find(h, bytes(k), k.size(), &recno);
            if (it == m.end()) {
                ASSERT_EQ(res, DB_EOF);
                ASSERT_EQ(ndx_next(h, key, sizeof key, &recno), DB_EOF);
                continue;
            }
            ASSERT_EQ(res, order.keys(it->first, k) == 0 ? DB_OK : DB_NEAR);
            ASSERT_EQ(recno, it->second);
            // Reading the current entry must not move the position: the first ndx_next below is
            // compared with the entry after this one.
            ASSERT_EQ(ndx_current(h, key, sizeof key, &recno), DB_OK);
            ASSERT_EQ(got(), *it);
            // Thirty steps are more than the 25 keys of the largest block here, so a walk that
            // does not reach the end crosses into another leaf.
            for (int step = 0; step < 30; ++step) {
                ++it;
                res = ndx_next(h, key, sizeof key, &recno);
                if (it == m.end()) {
                    ASSERT_EQ(res, DB_EOF);
                    break;
                }
                ASSERT_EQ(res, DB_OK);
                ASSERT_EQ(got(), *it);
            }
        }
        // Rewinding stands before the first entry, so the first ndx_next must return the model's
        // first pair and not its second.
        ASSERT_EQ(ndx_rewind(h), DB_OK);
        for (const auto &want : m) {
            ASSERT_EQ(ndx_next(h, key, sizeof key, &recno), DB_OK);
            ASSERT_EQ(got(), want);
        }
        // Catches surplus entries, which the loop over the model cannot see.
        ASSERT_EQ(ndx_next(h, key, sizeof key, &recno), DB_EOF);
        ASSERT_EQ(ndx_close(h), DB_OK);
    }
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    // Makes sure the rounds really grew a tree through splits and did not just fill a few blocks.
    EXPECT_GE(h->next_free, 20u);
    ASSERT_EQ(ndx_close(h), DB_OK);
}

// The layout numbers are key length, keys per block, key type (1 is numeric) and item size. The
// nine-byte key covers a length that does not fill its 20-byte item evenly.
INSTANTIATE_TEST_SUITE_P(Layouts, NdxModel,
                         ::testing::Values(model_case{"calendar", {12, 25, 0, 20}, 900},
                                           model_case{"four per block", {4, 4, 0, 12}, 600},
                                           model_case{"numeric", {8, 5, 1, 16}, 700},
                                           model_case{"odd sizes", {9, 7, 0, 20}, 400}),
                         [](const ::testing::TestParamInfo<model_case> &i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so spaces are replaced.
                             std::string s = i.param.what;
                             for (char &ch : s)
                                 if (ch == ' ')
                                     ch = '_';
                             return s;
                         });

} // namespace
