// Polygon models: storage, editing, normals and the bone hierarchy.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "framework/anim.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/model.h"

namespace {

constexpr uint64_t kMaxBytes = 0x3FFFFFF0; // the allocator's largest block
constexpr int32_t kPending = 0x8000;       // bone_order: bone not placed (yet)

// Resizes a tracked block to count records; null, with the block left alone, past the limit.
void *resize(void *p, int64_t count, size_t record) {
    if (count < 0 || uint64_t(count) * record > kMaxBytes) return nullptr;
    return vemo_realloc(p, size_t(count) * record);
}

// New capacity for a request of n: exactly n, or n x 5 / 4 when n is one past the capacity.
int32_t grown_capacity(int n, int32_t capacity) {
    const int64_t c = n == int64_t(capacity) + 1 ? int64_t(n) * 5 / 4 : n;
    return int32_t(std::min<int64_t>(c, INT32_MAX));
}

bool held_apart(const cpoly *p) { return p->max_vertices > 4; }

// An inline polygon points at its own record again (after the record moved).
void refresh(cpoly *p) {
    if (!held_apart(p)) {
        p->indices = p->inline_indices;
        p->uvs = p->inline_uvs;
    }
}

// Four corners, all index 0 and (0, 0), inline, normal (0, 0, 1), attributes 0.
void make_default(cpoly *p) {
    *p = {};
    p->indices = p->inline_indices;
    p->uvs = p->inline_uvs;
    p->num_vertices = 4;
    p->max_vertices = 4;
    p->normal = {0.0f, 0.0f, 1.0f};
}

void free_apart(cpoly *p) {
    if (!held_apart(p)) return;
    vemo_free(p->indices);
    vemo_free(p->uvs);
}

void move_poly(cpoly *polys, int to, int from) {
    polys[to] = polys[from];
    refresh(&polys[to]);
}

const bone_vertex kDefaultBoneVertex = {0, 0, 1.0f, {0, 0, 0}, {0, 0, 0}};

// The corner vertex, or null for an index outside the model.
const vemo_vec3 *corner_vertex(const cmodel *m, int index) {
    return index >= 0 && index < cmodel_vertex_count(m) ? &m->vertices[index] : nullptr;
}

vemo_vec3 sub(const vemo_vec3 &a, const vemo_vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void face_normal(const cmodel *m, cpoly *p) {
    const vemo_vec3 *a = nullptr, *b = nullptr, *c = nullptr;
    if (cpoly_corner_count(p) >= 3) {
        a = corner_vertex(m, p->indices[0]);
        b = corner_vertex(m, p->indices[1]);
        c = corner_vertex(m, p->indices[2]);
    }
    if (!a || !b || !c) { // fewer than three corners, or a corner outside the model
        p->normal = {0.0f, 1.0f, 0.0f};
        return;
    }
    const vemo_vec3 ba = sub(*b, *a), bc = sub(*b, *c);
    vemo_cross_product(&ba, &bc, &p->normal);
    vemo_normalize(&p->normal);
}

// Evaluation order of the bones as the placing passes give it: a pass walks the bones upwards
// and places each pending bone whose parent is none or already placed, passes repeat until one
// places nothing. A bone therefore lands in its parent's pass when it comes after the parent,
// else in the next one; sorting by (pass, bone) reproduces the passes in linear time. Bones in a
// cycle of parents, below one, or past the 15 bits of an order entry are never placed.
std::vector<int32_t> placing_order(const int32_t *parents, int nb) {
    constexpr int32_t kUnknown = 0, kWalking = -1, kNever = -2;
    std::vector<int32_t> pass(size_t(nb), kUnknown);
    std::vector<int32_t> chain;
    for (int j = 0; j < nb; j++) {
        int b = j;
        while (pass[b] == kUnknown) {
            if (b >= kPending) {
                pass[b] = kNever;
                break;
            }
            const int p = parents[b];
            if (p < 0) {
                pass[b] = 1;
                break;
            }
            pass[b] = kWalking;
            chain.push_back(b);
            b = p;
        }
        // b is settled, or is on the chain itself (a cycle).
        int32_t above = pass[b] == kWalking ? kNever : pass[b];
        int parent = b;
        while (!chain.empty()) {
            const int c = chain.back();
            chain.pop_back();
            above = above == kNever ? kNever : above + (parent > c ? 1 : 0);
            pass[c] = above;
            parent = c;
        }
    }
    std::vector<int32_t> placed;
    for (int j = 0; j < nb; j++)
        if (pass[j] > 0) placed.push_back(j);
    std::stable_sort(placed.begin(), placed.end(), [&](int32_t a, int32_t b) { return pass[a] < pass[b]; });
    return placed;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Polygons

void cpoly_set_num_vertices(cpoly *poly, int n) {
    n = std::clamp(n, 0, int(INT16_MAX));
    const int old = cpoly_corner_count(poly);
    const int c = (n + 1) & ~1;
    if (c > 4 && poly->max_vertices < c) {
        int32_t *indices;
        cpoly_uv *uvs;
        if (held_apart(poly)) {
            indices = static_cast<int32_t *>(vemo_realloc(poly->indices, size_t(c) * sizeof(int32_t)));
            uvs = static_cast<cpoly_uv *>(vemo_realloc(poly->uvs, size_t(c) * sizeof(cpoly_uv)));
        } else {
            indices = static_cast<int32_t *>(vemo_malloc(size_t(c) * sizeof(int32_t)));
            uvs = static_cast<cpoly_uv *>(vemo_malloc(size_t(c) * sizeof(cpoly_uv)));
            if (indices && uvs) {
                std::memcpy(indices, poly->inline_indices, sizeof poly->inline_indices);
                std::memcpy(uvs, poly->inline_uvs, sizeof poly->inline_uvs);
            }
        }
        if (!indices || !uvs) { // only a damaged block header gets here
            vemo_assertion_failed("Could not allocate poly");
            return;
        }
        poly->indices = indices;
        poly->uvs = uvs;
        // 32767 corners take 32768 entries, one more than the int16 capacity field can say.
        poly->max_vertices = int16_t(std::min(c, int(INT16_MAX)));
    }
    for (int i = old; i < n; i++) {
        poly->indices[i] = 0;
        poly->uvs[i] = {0.0f, 0.0f};
    }
    poly->num_vertices = int16_t(n);
}

void cpoly_copy(cpoly *dst, const cpoly *src, int shallow) {
    const cpoly from = *src;
    *dst = from;
    if (!held_apart(&from)) {
        refresh(dst);
        return;
    }
    if (shallow) return;
    const size_t cap = size_t(from.max_vertices);
    auto *indices = static_cast<int32_t *>(vemo_malloc(cap * sizeof(int32_t)));
    auto *uvs = static_cast<cpoly_uv *>(vemo_malloc(cap * sizeof(cpoly_uv)));
    std::memcpy(indices, from.indices, cap * sizeof(int32_t));
    std::memcpy(uvs, from.uvs, cap * sizeof(cpoly_uv));
    dst->indices = indices;
    dst->uvs = uvs;
}

cpoly *vemo_create_poly(int n) {
    auto *p = static_cast<cpoly *>(vemo_malloc(sizeof(cpoly)));
    make_default(p);
    cpoly_set_num_vertices(p, n);
    vemo_items_created++;
    return p;
}

void vemo_destroy_cpoly(cpoly *poly) {
    if (!poly) return;
    free_apart(poly);
    vemo_free(poly);
    vemo_items_created--;
}

// ---------------------------------------------------------------------------------------------
// Models

cmodel *vemo_create_model() {
    auto *m = static_cast<cmodel *>(vemo_malloc(sizeof(cmodel)));
    vemo_items_created++;
    return m; // zero-filled: every count 0, every array null
}

void vemo_destroy_model(cmodel *model) {
    if (!model) return;
    const int np = cmodel_poly_count(model);
    for (int i = 0; i < np; i++)
        free_apart(&model->polys[i]);
    vemo_free(model->vertices);
    vemo_free(model->polys);
    vemo_free(model->bone_vertices);
    vemo_free(model->vertex_normals);
    vemo_free(model->bone_parents);
    vemo_free(model->bone_order);
    vemo_free(model->bone_matrices);
    vemo_free(model);
    vemo_items_created--;
}

void cmodel_max_vertices(cmodel *model, int n) {
    if (model->num_bones > 0 && !model->bone_vertices) {
        auto *bv = static_cast<bone_vertex *>(resize(nullptr, model->max_vertices, sizeof(bone_vertex)));
        if (bv) {
            std::fill_n(bv, model->max_vertices, kDefaultBoneVertex);
            model->bone_vertices = bv;
        } else {
            vemo_assertion_failed("Could not allocate bone_vertex");
        }
    }
    if (model->max_vertices >= n) return;
    const int32_t cap = grown_capacity(n, model->max_vertices);
    const int32_t old = std::max(model->max_vertices, 0);
    // bone_vertices, whenever present, keeps exactly max_vertices entries; grown first, so a
    // failure leaves both arrays at the old capacity.
    if (model->bone_vertices) {
        auto *bv = static_cast<bone_vertex *>(resize(model->bone_vertices, cap, sizeof(bone_vertex)));
        if (!bv) {
            vemo_assertion_failed("Could not allocate bone_vertex");
            return;
        }
        std::fill(bv + old, bv + cap, kDefaultBoneVertex);
        model->bone_vertices = bv;
    }
    auto *v = static_cast<vemo_vec3 *>(resize(model->vertices, cap, sizeof(vemo_vec3)));
    if (!v) {
        vemo_assertion_failed("Could not allocate vertex");
        return;
    }
    std::fill(v + old, v + cap, vemo_vec3{0.0f, 0.0f, 0.0f});
    model->vertices = v;
    model->max_vertices = cap;
}

void cmodel_max_polygons(cmodel *model, int n) {
    if (model->max_polys >= n) return;
    const int32_t cap = grown_capacity(n, model->max_polys);
    const int32_t old = std::max(model->max_polys, 0);
    auto *p = static_cast<cpoly *>(resize(model->polys, cap, sizeof(cpoly)));
    if (!p) {
        vemo_assertion_failed("Could not allocate poly");
        return;
    }
    for (int i = 0; i < old; i++)
        refresh(&p[i]);
    for (int i = old; i < cap; i++)
        make_default(&p[i]);
    model->polys = p;
    model->max_polys = cap;
}

int cmodel_new_vertex(cmodel *model, float x, float y, float z) {
    const int nv = model->num_vertices;
    if (nv < 0 || nv == INT32_MAX) return -1;
    cmodel_max_vertices(model, nv + 1); // also makes the bone vertices a model with bones lacks
    if (nv >= model->max_vertices) return -1;
    model->vertices[nv] = {x, y, z};
    model->num_vertices = nv + 1;
    return nv;
}

int cmodel_new_polygon(cmodel *model, int n) {
    const int np = model->num_polys;
    if (np < 0 || np == INT32_MAX || np > model->max_polys) return -1;
    cmodel_max_polygons(model, np + 1);
    if (np >= model->max_polys) return -1;
    if (n != 2) {
        make_default(&model->polys[np]);
        cpoly_set_num_vertices(&model->polys[np], n);
        model->num_polys = np + 1;
        return np;
    }
    // A bone goes to the end of the bones; the polygon there moves to the end of the list.
    const int nb = std::clamp(model->num_bones, 0, np);
    if (nb != np) move_poly(model->polys, np, nb);
    make_default(&model->polys[nb]);
    cpoly_set_num_vertices(&model->polys[nb], 2);
    model->num_bones = nb + 1;
    model->num_polys = np + 1;
    cmodel_max_vertices(model, model->num_vertices);
    return nb;
}

int cmodel_new_quad(cmodel *model, int a, int b, int c, int d) {
    const int i = cmodel_new_polygon(model, 4);
    if (i < 0) return i;
    int32_t *idx = model->polys[i].indices;
    idx[0] = a;
    idx[1] = b;
    idx[2] = c;
    idx[3] = d;
    return i;
}

int cmodel_new_triangle(cmodel *model, int a, int b, int c) {
    const int i = cmodel_new_polygon(model, 3);
    if (i < 0) return i;
    int32_t *idx = model->polys[i].indices;
    idx[0] = a;
    idx[1] = b;
    idx[2] = c;
    return i;
}

void cmodel_delete_polygon(cmodel *model, int index) {
    int np = cmodel_poly_count(model);
    if (index < 0 || index >= np) return;
    cpoly *polys = model->polys;
    free_apart(&polys[index]);
    int slot = index;
    const int nb = cmodel_bone_count(model);
    if (polys[index].num_vertices == 2 && index < nb) {
        model->num_bones = nb - 1;
        // The last bone moves into the gap (arrays and all); its own slot is filled next.
        if (index != nb - 1) {
            move_poly(polys, index, nb - 1);
            slot = nb - 1;
        }
    }
    np--;
    if (slot != np) move_poly(polys, slot, np);
    // The vacated record keeps no pointers that now belong to another polygon.
    make_default(&polys[np]);
    model->num_polys = np;
}

void cmodel_delete_vertex(cmodel *model, int index) {
    const int nv = cmodel_vertex_count(model);
    if (index < 0 || index >= nv) return;
    const int last = nv - 1;
    model->vertices[index] = model->vertices[last];
    const int np = cmodel_poly_count(model);
    for (int i = 0; i < np; i++) {
        cpoly *p = &model->polys[i];
        const int k = cpoly_corner_count(p);
        for (int j = 0; j < k; j++) {
            if (p->indices[j] == index) p->indices[j] = -1;
            if (p->indices[j] == last) p->indices[j] = index;
        }
    }
    model->num_vertices = last;
}

void cmodel_clear(cmodel *model) {
    if (!model) return;
    const int np = cmodel_poly_count(model);
    for (int i = 0; i < np; i++) {
        free_apart(&model->polys[i]);
        make_default(&model->polys[i]);
    }
    model->num_polys = 0;
    model->num_vertices = 0;
    model->num_bones = 0;
}

// ---------------------------------------------------------------------------------------------
// Normals and bones

void cmodel_calculate_normals(cmodel *model) {
    const int np = cmodel_poly_count(model);
    for (int i = 0; i < np; i++)
        face_normal(model, &model->polys[i]);
}

void cmodel_calculate_vertex_normals(cmodel *model) {
    const int nv = cmodel_vertex_count(model);
    auto *vn = static_cast<vemo_vec3 *>(resize(model->vertex_normals, nv, sizeof(vemo_vec3)));
    if (!vn) return;
    model->vertex_normals = vn;
    std::fill_n(vn, nv, vemo_vec3{0.0f, 0.0f, 0.0f});
    cmodel_calculate_normals(model);
    const int np = cmodel_poly_count(model);
    for (int i = 0; i < np; i++) {
        const cpoly *p = &model->polys[i];
        const int k = cpoly_corner_count(p);
        for (int j = 0; j < k; j++) {
            const int v = p->indices[j];
            if (v < 0 || v >= nv) continue;
            vn[v].x += p->normal.x;
            vn[v].y += p->normal.y;
            vn[v].z += p->normal.z;
        }
    }
    for (int v = 0; v < nv; v++) {
        if (std::sqrt(vn[v].x * vn[v].x + vn[v].y * vn[v].y + vn[v].z * vn[v].z) < 0.001f)
            vn[v] = {0.0f, 1.0f, 0.0f};
        vemo_normalize(&vn[v]);
    }
}

void cmodel_calculate_bone_parents(cmodel *model) {
    model->bone_dat_size = 0;
    const int nb = cmodel_bone_count(model);
    auto *parents = nb ? static_cast<int32_t *>(resize(model->bone_parents, nb, sizeof(int32_t))) : nullptr;
    if (parents) model->bone_parents = parents;
    auto *order = nb ? static_cast<int32_t *>(resize(model->bone_order, nb, sizeof(int32_t))) : nullptr;
    if (order) model->bone_order = order;
    if (!parents || !order) {
        vemo_free(model->bone_parents);
        vemo_free(model->bone_order);
        model->bone_parents = model->bone_order = nullptr;
        return;
    }
    model->bone_dat_size = (nb + 1) * 16; // nb is far below INT32_MAX / 16: each bone is a polygon

    // Parent: the last bone whose end vertex is this bone's start vertex. A "bone" record with
    // fewer than two corners links to nothing.
    std::unordered_map<int32_t, int32_t> last_ending_at;
    for (int j = 0; j < nb; j++) {
        const cpoly *b = &model->polys[j];
        if (cpoly_corner_count(b) >= 2) last_ending_at[b->indices[1]] = j;
    }
    for (int i = 0; i < nb; i++) {
        const cpoly *b = &model->polys[i];
        parents[i] = -1;
        if (cpoly_corner_count(b) < 2) continue;
        auto it = last_ending_at.find(b->indices[0]);
        if (it != last_ending_at.end()) parents[i] = it->second;
    }

    // Entry k's low bits: the k-th bone to evaluate; bit 15 of entry j: bone j was never placed.
    const std::vector<int32_t> placed = placing_order(parents, nb);
    for (int j = 0; j < nb; j++)
        order[j] = kPending;
    for (size_t k = 0; k < placed.size(); k++) {
        order[k] |= placed[k];
        order[placed[k]] &= ~kPending;
    }
}

int cmodel_get_bone_dat_index(const cmodel *, int bone) { return 4 * bone; }

void cmodel_decorate(cmodel *model) {
    cmodel_calculate_normals(model);
    cmodel_calculate_bone_parents(model);
    cmodel_calculate_bone_vertices(model, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Materials

vemo_material *vemo_create_material() {
    auto *m = static_cast<vemo_material *>(vemo_malloc(sizeof(vemo_material)));
    const uint8_t first[4] = {0x99, 0x66, 0x33, 0xFF}, second[4] = {0x60, 0x60, 0x60, 0xFF};
    std::memcpy(m->bytes + 32, first, 4);
    std::memcpy(m->bytes + 36, second, 4);
    vemo_items_created++;
    return m;
}

void vemo_destroy_material(vemo_material *material) {
    if (!material) return;
    vemo_free(material);
    vemo_items_created--;
}
