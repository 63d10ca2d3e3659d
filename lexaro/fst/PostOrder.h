#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace lexaro::fst {

// Depth first from `root` with an explicit stack (grammars are too deep for recursion): appends
// each state not yet in `marked` to `order` after every state it reaches, and marks it.
// `forEachNext(state, push)` calls push(next) for each successor the walk may follow.
template <class State, class ForEachNext>
void appendPostOrder(State root, std::vector<bool> &marked, std::vector<std::pair<State, bool>> &stack,
                     std::vector<State> &order, ForEachNext forEachNext) {
    stack.assign(1, {root, false});
    while (!stack.empty()) {
        const auto [state, finished] = stack.back();
        stack.pop_back();
        if (finished) {
            order.push_back(state);
            continue;
        }
        if (marked[static_cast<std::size_t>(state)])
            continue;
        marked[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        forEachNext(state, [&](State next) {
            if (!marked[static_cast<std::size_t>(next)])
                stack.emplace_back(next, false);
        });
    }
}

} // namespace lexaro::fst
