// AppState: the only shared, mutable state of the desktop back end (skeleton;
// the full method table follows).
#pragma once

namespace kelvo {

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

}  // namespace kelvo
