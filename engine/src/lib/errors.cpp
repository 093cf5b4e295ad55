/*
 * Sorts a caught exception for a boundary: whether it was expected, its raw text for logs, and one
 * sentence for people. Each function rethrows the stored exception so that its catch clauses can
 * pick by type.
 */
#include "lib/errors.h"

#include <algorithm>
#include <cctype>

namespace rk {

namespace {
bool containsNoCase(std::string text, std::string_view needle) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(needle) != std::string::npos;
}
}  // namespace

bool isExpected(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const TavroError& e) {
    return e.expected();
  } catch (...) {
    return false;
  }
}

std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string toUserMessage(std::exception_ptr error) {
  try {
    // A null pointer isn't rethrown and ends at the general sentence below.
    if (error) std::rethrow_exception(error);
  } catch (const TavroError& e) {
    return e.userMessage();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // Errors of other types are recognised by their wording. The message is lowered before the
    // search, so "Network timeout" matches, and the needles must be lower case.
    if (containsNoCase(message, "fetch") || containsNoCase(message, "network") ||
        containsNoCase(message, "load failed")) {
      return "Couldn't reach the server. Check your connection and try again.";
    }
  } catch (...) {
  }
  return "Something went wrong. Please try again.";
}

}  // namespace rk
