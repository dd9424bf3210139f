#pragma once
// Which way the replay-driven values go is the tools library's answer to "is this the replay
// build?". Tests put another answer in its place to drive both ways in one process.

namespace kyvo::vireon6::detail {

using ReplayQueryFn = bool (*)();

// utils::IsReplay, unless a test replaced the question.
bool IsReplayBuild();
// Replaces the question; null restores the tools library's. Tests only.
void SetReplayQuery(ReplayQueryFn query) noexcept;

}  // namespace kyvo::vireon6::detail
