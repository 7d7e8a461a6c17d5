// The floor of what an estimate can cost: the same generator (MT19937 on a
// copy of the interpreter's state) and the same whole-cent session, with no
// interpreter, no guard and no per-call set-up. bench_percentage.py calls it
// through ctypes and checks that it gives the model's estimate and state.
#include <cstdint>

#if defined(_WIN32)
#define FLOOR_EXPORT extern "C" __declspec(dllexport)
#else
#define FLOOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int N = 624, M = 397, STEPS = 27;

struct Generator {
    std::uint32_t mt[N];
    int index;

    static std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const std::uint32_t y = (a & 0x80000000U) | (b & 0x7fffffffU);
        return c ^ (y >> 1) ^ (0x9908b0dfU & (0U - (y & 1U)));
    }

    void twist() {
        int k = 0;
        for (; k < N - M; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + M]);
        for (; k < N - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + M - N]);
        mt[N - 1] = mix(mt[N - 1], mt[0], mt[M - 1]);
    }
};

std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    return y ^ (y >> 18);
}

// Spins of randint(0, 36): every remaining word tempered and accepted
// without a branch, the generator's index kept after the last spin used.
struct Spins {
    Generator& g;
    int scan;
    std::uint8_t value[N];
    std::uint16_t after[N];
    int count = 0, pos = 0;

    explicit Spins(Generator& gen) : g(gen), scan(gen.index) {}

    int next() {
        while (pos == count) {
            if (scan == N) {
                g.twist();
                scan = 0;
            }
            count = pos = 0;
            for (int j = scan; j < N; ++j) {
                const std::uint32_t v = temper(g.mt[j]) >> 26;
                value[count] = static_cast<std::uint8_t>(v);
                after[count] = static_cast<std::uint16_t>(j + 1);
                count += static_cast<int>(v < 37);
            }
            scan = N;
        }
        g.index = after[pos];
        return value[pos++];
    }
};

constexpr std::uint64_t kWinning = (1ULL << 8) | (1ULL << 11) | (1ULL << 17) | (1ULL << 20) | (1ULL << 27) |
                                   (1ULL << 30) | (1ULL << 31) | (1ULL << 34);

}  // namespace

// state: the 624 words and the index of _random.Random.getstate(), updated
// in place. cents: initial balance, largest balance below the goal line,
// then per step the smallest balance allowed to stake, the stake and the
// payout (27 each). Returns the number of sessions that reached the goal.
FLOOR_EXPORT int floor_estimate(std::uint32_t* state, const std::int64_t* cents, int sessions) {
    Generator g;
    for (int j = 0; j < N; ++j) g.mt[j] = state[j];
    g.index = static_cast<int>(state[N]);
    const std::int64_t initial = cents[0], below_line = cents[1];
    const std::int64_t* lowest = cents + 2;
    const std::int64_t* stake = lowest + STEPS;
    const std::int64_t* payout = stake + STEPS;
    Spins spins(g);
    int yes = 0;
    for (int s = 0; s < sessions; ++s) {
        std::int64_t k = initial;
        int i = 0;
        while (k >= lowest[i] && k <= below_line) {
            k -= stake[i];
            const int hit = static_cast<int>((kWinning >> spins.next()) & 1U);
            k += payout[i] & -static_cast<std::int64_t>(hit);
            const int next = (i + 1) & (hit - 1);
            if (next == STEPS) break;
            i = next;
        }
        yes += static_cast<int>(k > below_line);
    }
    for (int j = 0; j < N; ++j) state[j] = g.mt[j];
    state[N] = static_cast<std::uint32_t>(g.index);
    return yes;
}
