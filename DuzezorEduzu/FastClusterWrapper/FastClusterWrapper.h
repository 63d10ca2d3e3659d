#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Complete centroid-linkage dendrogram of n rows of d doubles (row-major). Writes n - 1 rows of four
// doubles to `out`: the two merged node numbers (smaller first; leaves 0 .. n-1, merge k forms node
// n + k), the Euclidean distance between their centroids, and the leaf count of the new node.
// Status: 0 success (nothing written for n < 2); 1 null pointer or d = 0; 2 n or d of 2^31 or more;
// 3 outLength below 4 (n - 1); 4 out of memory; 5 NaN distance or other standard failure; 255 otherwise.
int32_t fastcluster_compute_centroid_linkage(const double *data, size_t n, size_t d, double *out,
                                             size_t outLength);

#ifdef __cplusplus
}
#endif
