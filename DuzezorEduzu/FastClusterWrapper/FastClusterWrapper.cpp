#include "DuzezorEduzu/FastClusterWrapper/FastClusterWrapper.h"

#include <Eigen/Core>

#include <cmath>
#include <exception>
#include <new>
#include <vector>

namespace {

// Raised inside the routine when a distance is NaN; becomes status 5.
struct CentroidLinkageNaN {};

// Squared Euclidean distances between nodes: leaves are the input rows, formed nodes their centroids.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double *data, std::size_t n, std::size_t d)
        : data_(data), n_(n), d_(d), centroids_((n - 1) * d, 0.0), members_(2 * n - 1, 0.0) {
        for (std::size_t i = 0; i < n; ++i)
            members_[i] = 1;
    }

    double distance(std::size_t a, std::size_t b) const {
        using Row = Eigen::Map<const Eigen::VectorXd>;
        const auto length = static_cast<Eigen::Index>(d_);
        const double value = (Row(vectorOf(a), length) - Row(vectorOf(b), length)).squaredNorm();
        if (std::isnan(value))
            throw CentroidLinkageNaN{};
        return value;
    }

    // Node `into` becomes the member-weighted mean of nodes a and b.
    void merge(std::size_t a, std::size_t b, std::size_t into) {
        const double ma = members_[a], mb = members_[b];
        const double *va = vectorOf(a);
        const double *vb = vectorOf(b);
        double *target = centroids_.data() + (into - n_) * d_;
        for (std::size_t e = 0; e < d_; ++e)
            target[e] = (va[e] * ma + vb[e] * mb) / (ma + mb);
        members_[into] = ma + mb;
    }

private:
    const double *vectorOf(std::size_t node) const {
        return node < n_ ? data_ + node * d_ : centroids_.data() + (node - n_) * d_;
    }

    const double *data_;
    std::size_t n_, d_;
    std::vector<double> centroids_;
    std::vector<double> members_;
};

// Active nodes as a doubly linked list in increasing node order; new nodes are always the highest.
class CentroidActiveList {
public:
    explicit CentroidActiveList(std::size_t leaves)
        : next_(2 * leaves, 0), previous_(2 * leaves, 0), active_(2 * leaves, 0), start_(0),
          last_(leaves - 1) {
        for (std::size_t i = 0; i < leaves; ++i) {
            next_[i] = i + 1;
            previous_[i] = i == 0 ? 0 : i - 1;
            active_[i] = 1;
        }
    }
    std::size_t start() const { return start_; }
    std::size_t next(std::size_t node) const { return next_[node]; }
    bool isActive(std::size_t node) const { return active_[node] != 0; }

    void remove(std::size_t node) {
        active_[node] = 0;
        if (node == start_)
            start_ = next_[node];
        else
            next_[previous_[node]] = next_[node];
        if (node == last_)
            last_ = previous_[node];
        else
            previous_[next_[node]] = previous_[node];
    }

    void append(std::size_t node) {
        active_[node] = 1;
        next_[last_] = node;
        previous_[node] = last_;
        next_[node] = node + 1;
        last_ = node;
    }

private:
    std::vector<std::size_t> next_, previous_;
    std::vector<char> active_;
    std::size_t start_, last_;
};

// Indexed binary min-heap of nodes keyed by their candidate distance; the sift rules fix the merge
// order among equal distances.
class binary_min_heap {
public:
    binary_min_heap(std::vector<double> &keys, std::size_t nodeSlots, std::size_t firstNode,
                    std::size_t count)
        : keys_(keys), heap_(count), position_(nodeSlots, 0), size_(count) {
        for (std::size_t p = 0; p < count; ++p) {
            heap_[p] = firstNode + p;
            position_[firstNode + p] = p;
        }
        for (std::size_t p = size_ / 2; p-- > 0;)
            siftDown(p);
    }

    std::size_t argmin() const { return heap_[0]; }

    // The node's key grew.
    void increaseKey(std::size_t node, double value) {
        keys_[node] = value;
        siftDown(position_[node]);
    }

    void remove(std::size_t node) {
        const std::size_t p = position_[node];
        --size_;
        if (p == size_)
            return;
        place(heap_[size_], p);
        if (key(p) <= keys_[node])
            siftUp(p);
        else
            siftDown(p);
    }

    void replace(std::size_t oldNode, std::size_t newNode, double value) {
        keys_[newNode] = value;
        const std::size_t p = position_[oldNode];
        place(newNode, p);
        if (value <= keys_[oldNode])
            siftUp(p);
        else
            siftDown(p);
    }

private:
    double key(std::size_t p) const { return keys_[heap_[p]]; }
    void place(std::size_t node, std::size_t p) {
        heap_[p] = node;
        position_[node] = p;
    }
    void swapAt(std::size_t p, std::size_t q) {
        const std::size_t a = heap_[p], b = heap_[q];
        place(b, p);
        place(a, q);
    }
    void siftDown(std::size_t p) {
        for (std::size_t q = 2 * p + 1; q < size_; q = 2 * p + 1) {
            if (key(q) >= key(p)) {
                if (q + 1 < size_ && key(q + 1) < key(p))
                    ++q;
                else
                    return;
            } else if (q + 1 < size_ && key(q + 1) < key(q)) {
                ++q;
            }
            swapAt(p, q);
            p = q;
        }
    }
    void siftUp(std::size_t p) {
        while (p > 0 && key(p) < key((p - 1) / 2)) {
            swapAt(p, (p - 1) / 2);
            p = (p - 1) / 2;
        }
    }

    std::vector<double> &keys_;
    std::vector<std::size_t> heap_, position_;
    std::size_t size_;
};

struct CentroidMergeStep {
    std::size_t node1, node2;
    double squaredDistance;
};

// Generic agglomerative clustering with nearest-neighbour lower bounds: each node keeps a candidate
// among the lower-numbered active nodes; a candidate that was merged away is searched again only
// when its node reaches the top of the heap.
std::vector<CentroidMergeStep> centroidLinkageSteps(const double *data, std::size_t n, std::size_t d) {
    CentroidDissimilarity dissimilarity(data, n, d);
    CentroidActiveList active(n);
    const std::size_t slots = 2 * n - 1;
    std::vector<std::size_t> nn(slots, 0);
    std::vector<double> mindist(slots, 0.0);

    // The nearest active node below `node`, the first one on ties.
    auto nearestBelow = [&](std::size_t node) {
        std::size_t candidate = active.start();
        double best = dissimilarity.distance(node, candidate);
        for (std::size_t j = active.next(candidate); j < node; j = active.next(j)) {
            const double value = dissimilarity.distance(node, j);
            if (value < best) {
                best = value;
                candidate = j;
            }
        }
        nn[node] = candidate;
        return best;
    };

    // At first every leaf is active, so each leaf's candidate is its nearest lower leaf.
    for (std::size_t i = 1; i < n; ++i)
        mindist[i] = nearestBelow(i);
    binary_min_heap heap(mindist, slots, 1, n - 1);

    std::vector<CentroidMergeStep> steps;
    steps.reserve(n - 1);
    for (std::size_t i = n; i < slots; ++i) {
        std::size_t idx1 = heap.argmin();
        while (!active.isActive(nn[idx1])) {
            heap.increaseKey(idx1, nearestBelow(idx1));
            idx1 = heap.argmin();
        }
        const std::size_t idx2 = nn[idx1];
        active.remove(idx1);
        active.remove(idx2);
        steps.push_back({idx1, idx2, mindist[idx1]});
        if (i == slots - 1)
            break;
        dissimilarity.merge(idx1, idx2, i);
        active.append(i);
        const double best = nearestBelow(i);
        heap.remove(idx2 < active.start() ? active.start() : idx2);
        heap.replace(idx1, i, best);
    }
    return steps;
}

} // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double *data, size_t n, size_t d, double *out,
                                                        size_t outLength) {
    if (data == nullptr || out == nullptr)
        return 1;
    if (n == 0)
        return 0;
    if (d == 0)
        return 1;
    constexpr size_t sizeLimit = size_t{1} << 31;
    if (n >= sizeLimit || d >= sizeLimit)
        return 2;
    if (outLength < 4 * (n - 1))
        return 3;
    if (n == 1)
        return 0;
    try {
        const std::vector<CentroidMergeStep> steps = centroidLinkageSteps(data, n, d);
        std::vector<double> sizes(n - 1);
        auto sizeOf = [&](std::size_t node) { return node < n ? 1.0 : sizes[node - n]; };
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const auto &step = steps[k];
            sizes[k] = sizeOf(step.node1) + sizeOf(step.node2);
            double *row = out + 4 * k;
            row[0] = static_cast<double>(std::min(step.node1, step.node2));
            row[1] = static_cast<double>(std::max(step.node1, step.node2));
            row[2] = std::sqrt(step.squaredDistance);
            row[3] = sizes[k];
        }
        return 0;
    } catch (const CentroidLinkageNaN &) {
        return 5;
    } catch (const std::bad_alloc &) {
        return 4;
    } catch (const std::exception &) {
        return 5;
    } catch (...) {
        return 255;
    }
}
