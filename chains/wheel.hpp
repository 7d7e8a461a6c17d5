// The wheel's pockets as the simulated host counts them (base/rules.py), and
// the chances the live and real-money chains are solved with, one home for
// both. Each chance is its own fraction of the 37 pockets (a miss is 26/37,
// not 1 - 11/37, which differs in the last bit).
#pragma once

namespace chains {

constexpr int kPockets = 37, kSection = 13, kSector = 11, kPayout = 36;
constexpr double kHit = static_cast<double>(kSector) / kPockets;
constexpr double kMiss = static_cast<double>(kPockets - kSector) / kPockets;
// Of the misses the strategy books: a quiet hit (2 of the 13 laid, paid all
// the same) and a pocket outside the 13.
constexpr double kQuiet = static_cast<double>(kSection - kSector) / kPockets;
constexpr double kOutside = 1.0 - static_cast<double>(kSection) / kPockets;

}  // namespace chains
