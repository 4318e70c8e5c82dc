#pragma once

namespace orvant::platform {

// Creates (or opens) the named mutex that marks a running copy and keeps it open for the life of the
// process. True when the name already existed, i.e. another copy runs. Only Windows makes the test;
// elsewhere it is always false.
bool named_mutex_exists(const wchar_t* name);

} // namespace orvant::platform
