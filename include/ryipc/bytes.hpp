// ryipc/bytes.hpp — views of the bytes that a call sends and the buffers
// that receive its reply. Part of ryipc.hpp; include that.
//
// A view holds a pointer and a size and owns nothing: the bytes must stay
// alive while the call that takes the view runs. Views convert implicitly
// from contiguous containers of byte-sized elements (char, signed char,
// unsigned char, std::byte, char8_t), so std::string, std::vector,
// std::array and plain arrays can be passed as they are.
#ifndef RYIPC_BYTES_HPP_
#define RYIPC_BYTES_HPP_

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace ryipc {

namespace detail {

template <typename T>
struct is_byte : std::false_type {};
template <>
struct is_byte<char> : std::true_type {};
template <>
struct is_byte<signed char> : std::true_type {};
template <>
struct is_byte<unsigned char> : std::true_type {};
template <>
struct is_byte<std::byte> : std::true_type {};
#if defined(__cpp_char8_t)
template <>
struct is_byte<char8_t> : std::true_type {};
#endif

// element_of is the element type that std::data gives for a container,
// const included.
template <typename Container>
using element_of = std::remove_pointer_t<decltype(std::data(std::declval<Container&>()))>;

// An array of char is text, as for std::string_view: the constructor from
// const char* takes it, whether the array is const or not.
template <typename T>
struct is_char_array : std::false_type {};
template <std::size_t N>
struct is_char_array<char[N]> : std::true_type {};
template <std::size_t N>
struct is_char_array<const char[N]> : std::true_type {};

template <typename Container, typename = void>
struct is_readable_bytes : std::false_type {};
template <typename Container>
struct is_readable_bytes<
    Container,
    std::void_t<element_of<const Container>, decltype(std::size(std::declval<const Container&>()))>>
    : std::bool_constant<is_byte<std::remove_const_t<element_of<const Container>>>::value &&
                         !is_char_array<Container>::value> {};

// Writable: the elements are not const, so a const container is refused.
template <typename Container, typename = void>
struct is_writable_bytes : std::false_type {};
template <typename Container>
struct is_writable_bytes<
    Container, std::void_t<element_of<Container>, decltype(std::size(std::declval<Container&>()))>>
    : is_byte<element_of<Container>> {};

}  // namespace detail

// bytes_view is a read-only run of bytes: a call's request.
// - bytes_view(data, size): `size` bytes at `data` (null only with 0).
// - bytes_view("text"), a const char* or a std::string_view: the
//   characters, without a terminating zero. A char array counts as text
//   too, as it does for std::string_view; pass {array, size} for binary
//   bytes in one.
// - any contiguous container of byte-sized elements: all of its elements.
class bytes_view {
 public:
  constexpr bytes_view() noexcept = default;
  constexpr bytes_view(const void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  bytes_view(const char* text) noexcept
      : data_(text), size_(text != nullptr ? std::strlen(text) : 0) {}
  constexpr bytes_view(std::string_view text) noexcept : data_(text.data()), size_(text.size()) {}
  template <typename Container,
            typename = std::enable_if_t<detail::is_readable_bytes<Container>::value>>
  constexpr bytes_view(const Container& bytes) noexcept
      : data_(std::data(bytes)), size_(std::size(bytes)) {}

  constexpr const void* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

// mutable_bytes_view is a writable run of bytes: the buffer that receives a
// call's reply, its size the reply's capacity.
// - mutable_bytes_view(data, size): `size` bytes at `data` (null only
//   with 0).
// - any contiguous container of byte-sized, non-const elements (a
//   std::vector<std::byte> resized to the capacity, a std::string, an
//   array): all of its elements.
class mutable_bytes_view {
 public:
  constexpr mutable_bytes_view() noexcept = default;
  constexpr mutable_bytes_view(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <typename Container,
            typename = std::enable_if_t<detail::is_writable_bytes<Container>::value>>
  constexpr mutable_bytes_view(Container& bytes) noexcept
      : data_(std::data(bytes)), size_(std::size(bytes)) {}

  constexpr void* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ryipc

#endif  // RYIPC_BYTES_HPP_
