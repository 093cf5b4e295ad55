/*
 * Chooses the sentence shown to people from the status alone: exact codes first, then everything
 * from 500 up, while others such as 400 get the general one.
 */
#include "api/errors.h"

namespace rk::api {

std::string ApiError::userMessage() const {
  if (status_ == 401) return "Your session expired. Please sign in again.";
  if (status_ == 403) return "You don't have access to that.";
  if (status_ == 404) return "We couldn't find what you asked for.";
  if (status_ == 429) return "The service is busy. Please try again in a moment.";
  if (status_ >= 500) return "The service had a problem. Please try again in a moment.";
  return "Something went wrong with that request. Please try again.";
}

}  // namespace rk::api
