// SPDX-License-Identifier: MIT
// What a call that can fail or refuse returns: its value, or the words that tell the user why
// not. std::expected's names and behaviour; ours because the fuzz build's clang 14 cannot
// compile libstdc++ 12's <expected>. No Qt: zip32 carries std::string, the batch QString.
#ifndef PARCELWRIGHT_PLATFORM_BASE_EXPECTED_H
#define PARCELWRIGHT_PLATFORM_BASE_EXPECTED_H

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Wraps an error so that Expected's constructor puts it on the failure side, even when T and E are
// the same type, as in Expected<QString, QString>.
template <typename E> class Unexpected
{
public:
    explicit Unexpected(E error) : m_error(std::move(error)) {}

    const E &error() const &noexcept { return m_error; }
    E &&error() &&noexcept { return std::move(m_error); }

private:
    E m_error;
};

// Lets Unexpected(error) be written without naming E.
template <typename E> Unexpected(E) -> Unexpected<E>;

template <typename T, typename E> class Expected;

namespace expected_detail {
// Marks Unexpected and Expected, so the value constructor below never takes one of them for a
// plain value.
template <typename U> inline constexpr bool isExpectedOrUnexpected = false;
template <typename E> inline constexpr bool isExpectedOrUnexpected<Unexpected<E>> = true;
template <typename T, typename E>
inline constexpr bool isExpectedOrUnexpected<Expected<T, E>> = true;
} // namespace expected_detail

template <typename T, typename E> class [[nodiscard]] Expected
{
public:
    using value_type = T;
    using error_type = E;

    // Only for a T that can be made without arguments. The result holds a value-initialized T, not
    // an error.
    Expected() requires std::is_default_constructible_v<T> : m_state(std::in_place_index<0>) {}
    template <typename U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !expected_detail::isExpectedOrUnexpected<std::remove_cvref_t<U>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) Expected(U &&value)
        : m_state(std::in_place_index<0>, std::forward<U>(value))
    {}
    // Takes an Unexpected<G> whose G converts to E: Unexpected("text") carries a const char *,
    // which becomes a std::string error.
    template <typename G>
    requires std::is_constructible_v<E, const G &> Expected(const Unexpected<G> &failure)
        : m_state(std::in_place_index<1>, failure.error())
    {}
    template <typename G>
    requires std::is_constructible_v<E, G &&> Expected(Unexpected<G> &&failure)
        : m_state(std::in_place_index<1>, std::move(failure).error())
    {}

    bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Checked, as std::expected's are: a failure read as a value throws.
    T &value() & { return std::get<0>(m_state); }
    // The checked reads throw std::bad_variant_access, not std::bad_expected_access.
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // Reading error() while a value is held throws std::bad_variant_access as well.
    E &error() & { return std::get<1>(m_state); }
    const E &error() const & { return std::get<1>(m_state); }
    E &&error() && { return std::get<1>(std::move(m_state)); }

    // Converts otherwise to T only when no value is held; otherwise it copies the held value.
    template <typename U> T value_or(U &&otherwise) const &
    {
        return has_value() ? value() : static_cast<T>(std::forward<U>(otherwise));
    }

private:
    // Index 0 holds the value and index 1 the error, and has_value() reads nothing but this index.
    std::variant<T, E> m_state;
};

template <typename E> class [[nodiscard]] Expected<void, E>
{
public:
    using value_type = void;
    using error_type = E;

    // A default-made Expected<void, E> is a success, since no error is stored.
    Expected() = default;
    template <typename G>
    requires std::is_constructible_v<E, const G &> Expected(const Unexpected<G> &failure)
        : m_error(failure.error())
    {}
    template <typename G>
    requires std::is_constructible_v<E, G &&> Expected(Unexpected<G> &&failure)
        : m_error(std::move(failure).error())
    {}

    // Success means no error is stored: an empty m_error makes has_value() true.
    bool has_value() const noexcept { return !m_error; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const
    {
        if (m_error)
            throw std::bad_variant_access();
    }
    // Does nothing, even on failure; only value() checks.
    void operator*() const noexcept {}

    // On success there is no error to give out, and std::optional::value throws
    // std::bad_optional_access.
    E &error() & { return m_error.value(); }
    const E &error() const & { return m_error.value(); }
    E &&error() && { return std::move(m_error).value(); }

private:
    std::optional<E> m_error;
};

#endif
