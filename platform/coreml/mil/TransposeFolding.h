#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Lets `matmul` read a transposed operand in place: a `transpose` with a constant permutation whose
// only reader is a matmul operand is dropped, the matmul then reading the transpose's input with
// the permutation bound as "x_perm" or "y_perm" (the product takes the permuted strides, copying
// only when they fit no matrix layout). Does nothing while elementwise fusion is off.
// Likewise a `transpose` that is the only reader of a matmul's result: the matmul writes its result
// in the transposed layout directly (bound as "out_perm"; each matrix is written with the permuted
// strides when its rows stay rows, else the result is permuted once after the product).
void foldTransposesIntoProducts(ProgramPlan &plan);

} // namespace platform::coreml::mil
