#pragma once

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/sounds.hpp"
#include "theme/visualizer.hpp"

// Fills any theme record with random values, bad numbers included, by
// walking its field table.
namespace theme_test {

inline float wild_float(std::mt19937& rng) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  static const float specials[] = {std::nanf(""), inf, -inf, -0.0f, 0.0f, 1e30f, -1e30f, 0.5f,
                                   2.5f,          -2.5f, 6.5f, 3.0f, 0.15f, 40.0f};
  std::uniform_int_distribution<int> pick(0, 3);
  if (pick(rng) == 0) {
    std::uniform_int_distribution<std::size_t> i(0, std::size(specials) - 1);
    return specials[i(rng)];
  }
  std::uniform_real_distribution<float> d(-10.0f, 30.0f);
  return d(rng);
}

template <class T>
void fill(T& v, std::mt19937& rng);

template <theme::fields::Record R>
void fill_record(R& r, std::mt19937& rng) {
  theme::fields::for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<F, theme::fields::Number<R>>) {
      r.*(f.member) = wild_float(rng);
    } else {
      fill(r.*(f.member), rng);
    }
  });
}

template <class T>
void fill(T& v, std::mt19937& rng) {
  using namespace theme;
  std::uniform_int_distribution<int> coin(0, 1);
  if constexpr (fields::Record<T>) {
    fill_record(v, rng);
  } else if constexpr (std::is_same_v<T, bool>) {
    v = coin(rng) == 1;
  } else if constexpr (std::is_enum_v<T>) {
    std::uniform_int_distribution<std::size_t> i(0, enum_spec(T{}).wire.size() - 1);
    v = static_cast<T>(i(rng));
  } else if constexpr (std::is_same_v<T, ThemeColor>) {
    std::uniform_int_distribution<int> c(0, 255);
    v = ThemeColor{static_cast<std::uint8_t>(c(rng)), static_cast<std::uint8_t>(c(rng)),
                   static_cast<std::uint8_t>(c(rng))};
  } else if constexpr (std::is_same_v<T, CustomSound>) {
    static const char* names[] = {"chime.wav", "../x.wav", "", "a:b", "take..2.wav", ".chime"};
    std::uniform_int_distribution<std::size_t> i(0, std::size(names) - 1);
    v = CustomSound::unchecked(names[i(rng)]);
  } else if constexpr (fields::is_optional<T>::value) {
    if (coin(rng) == 1) {
      typename T::value_type inner{};
      fill(inner, rng);
      v = std::move(inner);
    } else {
      v.reset();
    }
  } else if constexpr (fields::is_vector<T>::value) {
    std::uniform_int_distribution<int> n(0, 8);
    v.resize(static_cast<std::size_t>(n(rng)));
    for (auto& e : v) fill(e, rng);
  } else if constexpr (fields::is_array<T>::value) {
    for (auto& e : v) fill(e, rng);
  }
}

}  // namespace theme_test
