#pragma once
// Turns a resource reply into what a real file server would answer to this request:
// 304 for a matching validator, 206 or 416 for a byte range.

#include "testsupport/server.hpp"

namespace halvenrod::testsupport {

Reply answer_resource(const Reply& resource, const RecordedRequest& request);

}  // namespace halvenrod::testsupport
