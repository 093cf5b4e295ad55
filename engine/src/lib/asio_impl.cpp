// Asio's and Beast's non-template code, compiled once here instead of inline in every unit that
// includes them (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION are set for
// every target; each target that includes either library links rk_asio).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
