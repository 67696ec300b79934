// Voxel maps, polygon models, bones and materials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/model.h"
#include "tests/support/tempdir.h"

namespace {

// Every test leaves the live-object count where it found it.
struct ModelTest : ::testing::Test {
    // The counter is global and may not start at 0, so tests compare with this snapshot, both in
    // TearDown and for the "one more object" checks.
    int items_before = 0;
    void SetUp() override { items_before = vemo_items_created; }
    void TearDown() override { EXPECT_EQ(vemo_items_created, items_before); }
};

using voxel = std::tuple<int, int, int>;

// Scans the whole map rather than its clip box, so a stray voxel drawn outside an expected shape
// shows up. Colours are dropped: a voxel is in the set when its value is not 0.
std::set<voxel> set_voxels(const vemo_voxmap *m) {
    std::set<voxel> out;
    for (int z = 0; z < m->depth; z++)
        for (int y = 0; y < m->height; y++)
            for (int x = 0; x < m->width; x++)
                if (vemo_getvoxel(m, x, y, z)) out.insert({x, y, z});
    return out;
}

void expect_vec(const vemo_vec3 &v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Voxel maps

TEST_F(ModelTest, VoxmapLayersAreSlicesOfTheBlock) {
    // Voxels lie x first, then y, then z, so a 4 x 4 layer takes 16 bytes and layer z starts at 16
    // * z. The layer bitmaps point into that block instead of holding pixels of their own, which
    // is why a voxel written through the map is seen by vemo_getpixel on the layer.
    vemo_voxmap *m = vemo_create_voxmap(4, 4, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vemo_items_created, items_before + 1); // the layers are not counted
    for (int z = 0; z < 3; z++) {
        const vemo_bitmap *layer = m->layers[z];
        EXPECT_EQ(layer->pixels, m->voxels + 16 * z);
        EXPECT_EQ(layer->bits_per_pixel, 8);
        EXPECT_EQ(layer->rows[3], m->voxels + 16 * z + 12);
        EXPECT_EQ(std::make_tuple(layer->clip_x0, layer->clip_x1, layer->clip_y0, layer->clip_y1),
                  std::make_tuple(0, 4, 0, 4));
    }
    EXPECT_EQ(std::make_tuple(m->clip_x0, m->clip_x1, m->clip_y0, m->clip_y1, m->clip_z0, m->clip_z1),
              std::make_tuple(0, 4, 0, 4, 0, 3));

    // (1, 2, 2) is byte 2 * 16 + 2 * 4 + 1 = 41.
    vemo_putvoxel(m, 1, 2, 2, 9);
    EXPECT_EQ(m->voxels[41], 9);
    EXPECT_EQ(vemo_getvoxel(m, 1, 2, 2), 9);
    EXPECT_EQ(vemo_getpixel(m->layers[2], 1, 2), 9);
    // One step past the map on an axis would still land inside the block in some cases: (4, 0, 0)
    // computes to byte 4, which is (0, 1, 0). The check therefore has to be made per axis and not
    // on the final offset.
    for (auto [x, y, z] : {voxel{4, 0, 0}, voxel{-1, 0, 0}, voxel{0, 4, 0}, voxel{0, 0, 3}, voxel{0, 0, -1}}) {
        vemo_putvoxel(m, x, y, z, 5); // outside: nothing
        EXPECT_EQ(vemo_getvoxel(m, x, y, z), 0);
    }
    EXPECT_EQ(set_voxels(m), (std::set<voxel>{{1, 2, 2}}));
    vemo_clear_voxmap(m);
    EXPECT_TRUE(set_voxels(m).empty());

    // Null maps are accepted where the operations say so.
    vemo_putvoxel(nullptr, 0, 0, 0, 1);
    EXPECT_EQ(vemo_getvoxel(nullptr, 0, 0, 0), 0);
    vemo_clear_voxmap(nullptr);
    vemo_boxfill(nullptr, 0, 0, 0, 1, 1, 1, 1);
    vemo_box(nullptr, 0, 0, 0, 1, 1, 1, 1);
    vemo_destroy_voxmap(nullptr);
    vemo_destroy_voxmap(m);
}

TEST_F(ModelTest, VoxmapSizesThatCannotBeMade) {
    // Besides zero and negative sizes, the list holds products that overflow: 65536 * 65536 * 2 is
    // 2^33 and would wrap to 0 in 32 bits. The last entry needs only 2 MiB of voxels but two
    // million layers, so the layers' cost counts as well.
    for (auto [w, h, d] : {voxel{0, 4, 4}, voxel{4, -1, 4}, voxel{4, 4, -1}, voxel{65536, 65536, 2},
                           voxel{1, 0x7FFFFFFF, 1}, voxel{1, 1 << 20, 1 << 10}, voxel{1, 1, 1 << 21}})
        EXPECT_EQ(vemo_create_voxmap(w, h, d), nullptr) << w << " " << h << " " << d;
    // A refused map must not leave the live-object counter raised.
    EXPECT_EQ(vemo_items_created, items_before);

    // A map without layers exists, and copying from it draws nothing.
    vemo_voxmap *empty = vemo_create_voxmap(2, 2, 0);
    vemo_voxmap *dst = vemo_create_voxmap(2, 2, 2);
    ASSERT_NE(empty, nullptr);
    vemo_draw_voxmap(empty, dst, 0, 0, 0);
    vemo_blit_voxmap(empty, dst, 0, 0, 0);
    EXPECT_TRUE(set_voxels(dst).empty());
    vemo_destroy_voxmap(empty);
    vemo_destroy_voxmap(dst);
}

TEST_F(ModelTest, VoxmapClipBoxAndLayerClips) {
    vemo_voxmap *m = vemo_create_voxmap(4, 4, 3);
    // The arguments are the low corner and then the high corner, with the high one excluded, so z
    // 1 to 2 leaves only layer 1.
    vemo_set_voxmap_clip(m, 0, 0, 1, 4, 4, 2);
    EXPECT_EQ(std::make_tuple(m->clip_z0, m->clip_z1), std::make_tuple(1, 2));
    for (int z : {0, 2}) {
        const vemo_bitmap *l = m->layers[z];
        // Layers outside the z range get an empty clip, so drawing straight on such a layer's
        // bitmap is held back too, not only drawing through the map.
        EXPECT_EQ(std::make_tuple(l->clip_x0, l->clip_x1, l->clip_y0, l->clip_y1), std::make_tuple(0, 0, 0, 0));
    }
    // Only layer 1 can be drawn on, by every kind of drawing.
    for (int z = 0; z < 3; z++)
        vemo_putvoxel(m, 0, 0, z, 1);
    // The box includes both corners, so x and y cover 2 and 3 and z covers 0 to 2; only the four
    // voxels on layer 1 remain. The line then runs along z at (0, 3) and also leaves just its
    // voxel on layer 1.
    vemo_boxfill(m, 3, 3, 2, 2, 2, 0, 2); // corners in either order
    vemo_line3d(m, 0, 3, 0, 0, 3, 3, 3);
    EXPECT_EQ(set_voxels(m), (std::set<voxel>{{0, 0, 1}, {2, 2, 1}, {3, 2, 1}, {2, 3, 1}, {3, 3, 1}, {0, 3, 1}}));

    // Bounds outside the map are clamped; x1 <= x0 leaves nothing inside.
    vemo_set_voxmap_clip(m, -5, 1, -2, 100, 3, 100);
    EXPECT_EQ(std::make_tuple(m->clip_x0, m->clip_x1, m->clip_y0, m->clip_y1, m->clip_z0, m->clip_z1),
              std::make_tuple(0, 4, 1, 3, 0, 3));
    EXPECT_EQ(std::make_tuple(m->layers[0]->clip_x0, m->layers[0]->clip_x1, m->layers[0]->clip_y0,
                              m->layers[0]->clip_y1),
              std::make_tuple(0, 4, 1, 3));
    // Clearing has to ignore the clip box: voxels such as (0, 0, 1) and (0, 3, 1) from the earlier
    // drawing lie outside y 1 to 2 and would spoil the count of 24 below.
    vemo_clear_voxmap(m);
    vemo_boxfill(m, -10, -10, -10, 10, 10, 10, 4);
    EXPECT_EQ(set_voxels(m).size(), 4u * 2 * 3);
    // A low x of 3 with a high x of 1 is kept as an empty range; the corners are not swapped as
    // vemo_boxfill swaps its own.
    vemo_set_voxmap_clip(m, 3, 0, 0, 1, 4, 3);
    vemo_putvoxel(m, 2, 0, 0, 5);
    EXPECT_EQ(vemo_getvoxel(m, 2, 0, 0), 0);

    vemo_reset_voxmap_clip(m);
    EXPECT_EQ(std::make_tuple(m->clip_x0, m->clip_x1, m->clip_y0, m->clip_y1, m->clip_z0, m->clip_z1),
              std::make_tuple(0, 4, 0, 4, 0, 3));
    for (int z = 0; z < 3; z++)
        EXPECT_EQ(std::make_tuple(m->layers[z]->clip_x0, m->layers[z]->clip_x1, m->layers[z]->clip_y0,
                                  m->layers[z]->clip_y1),
                  std::make_tuple(0, 4, 0, 4));
    vemo_destroy_voxmap(m);
}

TEST_F(ModelTest, Line3dVisitsTheStartButNotTheEnd) {
    // The number of steps is the largest distance along one axis, and the other axes advance by a
    // fraction per step. From (0, 3) to (3, 2) that is three steps with y at 3, 2.67 and 2.33,
    // drawn as 3, 2 and 2. A line whose ends coincide still draws its one voxel, although the end
    // is otherwise left out.
    struct {
        int x0, y0, z0, x1, y1, z1;
        std::set<voxel> expected;
    } cases[] = {
        {0, 0, 0, 3, 0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {3, 0, 0, 0, 0, 0, {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
        {2, 1, 3, 2, 1, 3, {{2, 1, 3}}},
        {0, 0, 0, 3, 3, 3, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
        // No half-step offset: (0, 0) to (3, 1) truncates y = 0, 1/3, 2/3 to 0.
        {0, 0, 0, 3, 1, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        // Going up, truncation of the negative steps rounds toward minus infinity.
        {0, 3, 0, 3, 2, 0, {{0, 3, 0}, {1, 2, 0}, {2, 2, 0}}},
        // Points outside the box are skipped one by one.
        {-2, 0, 1, 2, 0, 1, {{0, 0, 1}, {1, 0, 1}}},
    };
    vemo_voxmap *m = vemo_create_voxmap(4, 4, 4);
    for (auto &c : cases) {
        // The map is shared by the cases, so without this a voxel from an earlier line would count
        // for the next.
        vemo_clear_voxmap(m);
        vemo_line3d(m, c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, 1);
        EXPECT_EQ(set_voxels(m), c.expected) << c.x0 << "," << c.y0 << "," << c.z0 << " to " << c.x1 << ","
                                             << c.y1 << "," << c.z1;
    }
    vemo_destroy_voxmap(m);
}

TEST_F(ModelTest, BoxDrawsTheTwelveEdges) {
    vemo_voxmap *m = vemo_create_voxmap(5, 5, 5);
    // The map is one larger than the box on each axis, so an edge that runs one voxel too far is
    // caught.
    vemo_box(m, 0, 0, 0, 3, 3, 3, 6);
    // A voxel is on an edge when at least two of its coordinates are 0 or 3. That gives 8 corners
    // and 2 inner voxels on each of 12 edges, 32 in all. Since a line omits its end, this also
    // shows that no corner is left open.
    std::set<voxel> edges;
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                if ((x % 3 == 0) + (y % 3 == 0) + (z % 3 == 0) >= 2) edges.insert({x, y, z});
    EXPECT_EQ(edges.size(), 32u);
    EXPECT_EQ(set_voxels(m), edges);
    vemo_destroy_voxmap(m);
}

TEST_F(ModelTest, VoxmapCopiesLayerByLayer) {
    vemo_voxmap *src = vemo_create_voxmap(2, 2, 2);
    vemo_putvoxel(src, 0, 0, 0, 3);
    vemo_putvoxel(src, 1, 1, 1, 4); // every other source voxel is 0
    // Source layer s lands on target layer s + z. With z = -1 only source layer 1 lands, on layer
    // 0; with z = 2 only source layer 0 lands, on layer 2; 3 and -2 miss the target entirely.
    struct {
        bool opaque;
        int z;
        std::vector<int> landed_layers; // target layers that received a source layer
    } cases[] = {
        {false, 1, {1, 2}}, {true, 1, {1, 2}}, {false, -1, {0}}, {true, 2, {2}}, {false, 3, {}}, {false, -2, {}},
    };
    for (auto &c : cases) {
        vemo_voxmap *dst = vemo_create_voxmap(3, 3, 3);
        // A background of 7 tells a source 0 that was copied from one that was skipped.
        vemo_boxfill(dst, 0, 0, 0, 2, 2, 2, 7);
        (c.opaque ? vemo_blit_voxmap : vemo_draw_voxmap)(src, dst, 1, 1, c.z);
        for (int tz = 0; tz < 3; tz++) {
            // The source layer that would land here; it is only looked up when the table says the
            // layer was reached.
            const int sz = tz - c.z;
            const bool landed = std::find(c.landed_layers.begin(), c.landed_layers.end(), tz) != c.landed_layers.end();
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 3; x++) {
                    int want = 7;
                    // The 2 x 2 source is placed at (1, 1), so it covers x and y from 1 to 2 and
                    // leaves row and column 0 alone.
                    if (landed && x >= 1 && y >= 1) {
                        const int v = vemo_getvoxel(src, x - 1, y - 1, sz);
                        // vemo_draw_voxmap treats 0 as transparent and keeps the background, while
                        // vemo_blit_voxmap writes it.
                        if (v || c.opaque) want = v;
                    }
                    EXPECT_EQ(vemo_getvoxel(dst, x, y, tz), want) << c.opaque << " z " << c.z << " at " << x << y << tz;
                }
        }
        vemo_destroy_voxmap(dst);
    }

    // The target's z clip limits the layers drawn on; its layer clips the rest.
    vemo_voxmap *dst = vemo_create_voxmap(3, 3, 3);
    vemo_boxfill(dst, 0, 0, 0, 2, 2, 2, 7);
    vemo_set_voxmap_clip(dst, 0, 0, 2, 2, 3, 3);
    vemo_blit_voxmap(src, dst, 1, 1, 1); // src layer 0 would land on the clipped-off layer 1
    EXPECT_EQ(vemo_getvoxel(dst, 1, 1, 2), 0);
    EXPECT_EQ(vemo_getvoxel(dst, 1, 2, 2), 0);
    EXPECT_EQ(vemo_getvoxel(dst, 2, 2, 2), 7); // the 4 falls outside x < 2
    // Of 27 voxels only (1, 1, 2) and (1, 2, 2) were overwritten with 0.
    EXPECT_EQ(set_voxels(dst).size(), 25u);
    vemo_destroy_voxmap(dst);
    vemo_destroy_voxmap(src);
}

// ---------------------------------------------------------------------------------------------
// Polygons and models

TEST_F(ModelTest, PolygonCornersMoveApartAboveFour) {
    // Up to four corners live inside the polygon itself, so a triangle needs no arrays of its own
    // and indices points back into the same object.
    cpoly *p = vemo_create_poly(3);
    EXPECT_EQ(vemo_items_created, items_before + 1);
    EXPECT_EQ(p->indices, p->inline_indices);
    EXPECT_EQ(p->max_vertices, 4);
    expect_vec(p->normal, 0, 0, 1);
    p->indices[0] = 7, p->indices[1] = 8, p->indices[2] = 9;
    p->uvs[2] = {0.5f, 0.25f};

    // The fifth corner moves both arrays out of the object and the capacity goes to 6; the old
    // corners are copied and the new ones are zero.
    cpoly_set_num_vertices(p, 5);
    EXPECT_EQ(p->max_vertices, 6);
    EXPECT_NE(p->indices, p->inline_indices);
    EXPECT_NE(p->uvs, p->inline_uvs);
    EXPECT_EQ(std::vector<int32_t>(p->indices, p->indices + 5), (std::vector<int32_t>{7, 8, 9, 0, 0}));
    EXPECT_EQ(p->uvs[2].u, 0.5f);

    int32_t *held = p->indices;
    cpoly_set_num_vertices(p, 3); // the capacity never shrinks
    EXPECT_EQ(p->num_vertices, 3);
    EXPECT_EQ(p->max_vertices, 6);
    EXPECT_EQ(p->indices, held);
    // Slot 4 is past the current count of 3 but within the capacity, so this plants a stale value
    // that growing again must wipe.
    p->indices[4] = 5;
    cpoly_set_num_vertices(p, 6);
    EXPECT_EQ(p->max_vertices, 6);
    EXPECT_EQ(p->indices, held);
    EXPECT_EQ(p->indices[4], 0); // corners past the old count are zeroed again
    cpoly_set_num_vertices(p, 9);
    EXPECT_EQ(p->max_vertices, 10);
    EXPECT_EQ(p->indices[1], 8);

    // Counts the int16 fields cannot hold are clamped.
    cpoly_set_num_vertices(p, -4);
    EXPECT_EQ(p->num_vertices, 0);
    cpoly_set_num_vertices(p, 100000);
    EXPECT_EQ(p->num_vertices, 32767);
    EXPECT_EQ(p->max_vertices, 32767);
    // Touches the last slot, so a memory checker would notice arrays smaller than the stated
    // capacity.
    p->indices[32766] = 1;
    vemo_destroy_cpoly(p);
    vemo_destroy_cpoly(nullptr);
}

TEST_F(ModelTest, PolygonCopies) {
    cpoly *inl = vemo_create_poly(3);
    cpoly *apart = vemo_create_poly(6);
    apart->indices[5] = 42;
    cpoly dst;

    // A plain copy of the pointers would leave dst pointing into inl, so inline corners have to be
    // redirected to dst's own storage.
    cpoly_copy(&dst, inl, 0);
    EXPECT_EQ(dst.indices, dst.inline_indices);
    EXPECT_EQ(dst.num_vertices, 3);

    // After a shallow copy the arrays still belong to apart and must not be freed through dst. The
    // deep copy that follows may therefore overwrite the pointers without a leak.
    cpoly_copy(&dst, apart, 1); // shallow: shares
    EXPECT_EQ(dst.indices, apart->indices);

    cpoly_copy(&dst, apart, 0); // deep: its own arrays, same contents
    EXPECT_NE(dst.indices, apart->indices);
    EXPECT_NE(dst.uvs, apart->uvs);
    EXPECT_EQ(dst.indices[5], 42);
    EXPECT_EQ(dst.max_vertices, 6);
    // dst is a local object and not a counted one, so its two arrays are released by hand instead
    // of through vemo_destroy_cpoly.
    vemo_free(dst.indices);
    vemo_free(dst.uvs);

    vemo_destroy_cpoly(inl);
    vemo_destroy_cpoly(apart);
}

TEST_F(ModelTest, CapacitiesGrowByAQuarterForOneMore) {
    cmodel *m = vemo_create_model();
    EXPECT_EQ(vemo_items_created, items_before + 1);
    EXPECT_EQ(m->vertices, nullptr);
    EXPECT_EQ(m->polys, nullptr);
    cmodel_max_vertices(m, 8);
    EXPECT_EQ(m->max_vertices, 8);
    // Asking for exactly one more than the capacity adds a quarter of the need: 9 + 9 / 4 = 11. A
    // larger jump, such as 11 to 20, takes just what was asked, and a smaller request changes
    // nothing.
    cmodel_max_vertices(m, 9);
    EXPECT_EQ(m->max_vertices, 11);
    cmodel_max_vertices(m, 20);
    EXPECT_EQ(m->max_vertices, 20);
    cmodel_max_vertices(m, 3);
    EXPECT_EQ(m->max_vertices, 20);

    cmodel_max_polygons(m, 8);
    EXPECT_EQ(m->max_polys, 8);
    // Slots in reserve are already set up as four-cornered polygons with their own inline
    // pointers, before a polygon is added to them.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(m->polys[i].num_vertices, 4);
        EXPECT_EQ(m->polys[i].indices, m->polys[i].inline_indices);
        expect_vec(m->polys[i].normal, 0, 0, 1);
    }
    cmodel_max_polygons(m, 9);
    EXPECT_EQ(m->max_polys, 11);

    // Appending grows from a full array by a quarter too, and inline pointers follow the move.
    cmodel *g = vemo_create_model();
    // Filling one by one crosses many reallocations. Each moves the polygon array, and an inline
    // pointer that was not set again would still aim at the old block.
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(cmodel_new_vertex(g, float(i), 0, 0), i);
        EXPECT_EQ(cmodel_new_triangle(g, i, i, i), i);
    }
    EXPECT_EQ(g->max_vertices, 46); // 1, 2, 3, 5, 7, 10, 13, 17, 22, 28, 36, 46
    EXPECT_EQ(g->max_polys, 46);
    for (int i = 0; i < g->max_polys; i++)
        EXPECT_EQ(g->polys[i].indices, g->polys[i].inline_indices) << i;
    EXPECT_EQ(g->polys[39].indices[2], 39);
    EXPECT_EQ(g->vertices[39].x, 39.0f);
    vemo_destroy_model(g);
    vemo_destroy_model(m);
    vemo_destroy_model(nullptr);
}

namespace {

// The corners of polygon i.
std::vector<int32_t> corners(const cmodel *m, int i) {
    // Uses the corner count and the pointer as they stand, so it suits both inline and separate
    // corners but needs a count that is not negative.
    const cpoly &p = m->polys[i];
    return std::vector<int32_t>(p.indices, p.indices + p.num_vertices);
}

// A model with the given vertices, then the given bones (start, end) and polygons.
cmodel *make_model(const std::vector<vemo_vec3> &verts, const std::vector<std::pair<int, int>> &bones,
                   const std::vector<std::vector<int32_t>> &polys = {}) {
    // Bones go in before polygons: inserting a bone moves the polygon standing in its slot to the
    // end, which would upset the order the caller listed. The caller's bones and polygons thus
    // keep their order, with polygon k at index bones.size() + k.
    cmodel *m = vemo_create_model();
    for (const vemo_vec3 &v : verts)
        cmodel_new_vertex(m, v.x, v.y, v.z);
    for (const auto &[a, b] : bones) {
        const int i = cmodel_new_polygon(m, 2);
        m->polys[i].indices[0] = a;
        m->polys[i].indices[1] = b;
    }
    for (const auto &c : polys) {
        // new_polygon(m, 2) inserts a bone, so a two-corner polygon starts with three.
        const int i = cmodel_new_polygon(m, c.size() == 2 ? 3 : int(c.size()));
        // Cuts the three starting corners down to two where needed; for the other sizes the count
        // is already right.
        cpoly_set_num_vertices(&m->polys[i], int(c.size()));
        std::copy(c.begin(), c.end(), m->polys[i].indices);
    }
    return m;
}

} // namespace

TEST_F(ModelTest, BonesStayAtTheHeadOfThePolygons) {
    cmodel *m = make_model({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, {{0, 1, 2}, {2, 1, 0, 1, 2}});
    EXPECT_EQ(m->bone_vertices, nullptr);
    // A polygon made with two corners becomes a bone and goes behind the existing bones rather
    // than at the end, so the returned index is 0 although two polygons exist.
    EXPECT_EQ(cmodel_new_polygon(m, 2), 0);
    // The polygon that stood at slot 0 moved to the end; the first bone brought bone vertices.
    EXPECT_EQ(m->num_bones, 1);
    EXPECT_EQ(m->num_polys, 3);
    EXPECT_EQ(corners(m, 0), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(corners(m, 2), (std::vector<int32_t>{0, 1, 2}));
    ASSERT_NE(m->bone_vertices, nullptr);
    // Runs to the capacity and not the vertex count, since spare slots need the same defaults
    // before a vertex is added to them.
    for (int v = 0; v < m->max_vertices; v++) {
        EXPECT_EQ(m->bone_vertices[v].bone_a, 0);
        EXPECT_EQ(m->bone_vertices[v].weight, 1.0f);
    }
    EXPECT_EQ(cmodel_new_polygon(m, 2), 1);
    EXPECT_EQ(corners(m, 3), (std::vector<int32_t>{2, 1, 0, 1, 2})); // held apart, moved whole
    EXPECT_EQ(m->polys[3].max_vertices, 6);
    m->polys[0].indices[1] = 1;
    m->polys[1].indices[1] = 2;

    // Bone vertices grow with the vertices.
    EXPECT_EQ(cmodel_new_vertex(m, 3, 0, 0), 3);
    // Three vertices filled the array, so a need of 4 gives 4 + 4 / 4 = 5.
    EXPECT_EQ(m->max_vertices, 5);
    EXPECT_EQ(m->bone_vertices[4].weight, 1.0f);

    // Deleting bone 0 moves the last bone into its slot and the last polygon into the last bone's.
    cmodel_delete_polygon(m, 0);
    EXPECT_EQ(m->num_bones, 1);
    EXPECT_EQ(m->num_polys, 3);
    EXPECT_EQ(corners(m, 0), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(corners(m, 1), (std::vector<int32_t>{2, 1, 0, 1, 2}));
    EXPECT_EQ(corners(m, 2), (std::vector<int32_t>{0, 1, 2}));
    // Deleting a polygon moves the last one in; deleting the last just drops it.
    cmodel_delete_polygon(m, 1);
    EXPECT_EQ(m->num_polys, 2);
    EXPECT_EQ(corners(m, 1), (std::vector<int32_t>{0, 1, 2}));
    // The triangle was moved into this slot, and its inline pointer has to follow it instead of
    // pointing at the slot it left.
    EXPECT_EQ(m->polys[1].indices, m->polys[1].inline_indices);
    cmodel_delete_polygon(m, 1);
    cmodel_delete_polygon(m, 5); // outside: nothing
    cmodel_delete_polygon(m, -1);
    EXPECT_EQ(m->num_polys, 1);
    cmodel_delete_polygon(m, 0);
    EXPECT_EQ(m->num_bones, 0);
    EXPECT_EQ(m->num_polys, 0);
    vemo_destroy_model(m);
}

TEST_F(ModelTest, DeletingAVertexRenumbersTheLast) {
    cmodel *m = make_model({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {}, {{0, 1, 3}, {3, 3, 2, 1, 0}});
    // The last vertex, 3, fills the hole at 1. Corners naming 3 become 1, and corners that named
    // the deleted vertex become -1, so {0, 1, 3} turns into {0, -1, 1}. Renumbering first and
    // marking second would turn both into -1.
    cmodel_delete_vertex(m, 1);
    EXPECT_EQ(m->num_vertices, 3);
    EXPECT_EQ(m->vertices[1].x, 3.0f);
    EXPECT_EQ(corners(m, 0), (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(corners(m, 1), (std::vector<int32_t>{1, 1, 2, -1, 0}));
    // Nothing has to be moved here, but corners naming the vertex still become -1; the one already
    // at -1 stays.
    cmodel_delete_vertex(m, 2); // the last one itself
    EXPECT_EQ(corners(m, 1), (std::vector<int32_t>{1, 1, -1, -1, 0}));
    cmodel_delete_vertex(m, 7);
    EXPECT_EQ(m->num_vertices, 2);

    // Clearing drops the counts and keeps the capacity of 5, which came from growing 1, 2, 3, 5.
    cmodel_clear(m);
    EXPECT_EQ(std::make_tuple(m->num_vertices, m->num_polys, m->num_bones), std::make_tuple(0, 0, 0));
    EXPECT_EQ(m->max_vertices, 5);
    EXPECT_EQ(cmodel_new_polygon(m, 3), 0); // storage kept and reusable
    EXPECT_EQ(m->polys[0].indices, m->polys[0].inline_indices);
    cmodel_clear(nullptr);
    vemo_destroy_model(m);
}

TEST_F(ModelTest, FaceAndVertexNormals) {
    // Only the first two polygons have a usable face. The others lack a third corner or name a
    // vertex the model does not have, and each takes the default normal (0, 1, 0).
    cmodel *m = make_model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}}, {},
                           {{0, 1, 2}, {0, 1, 3}, {0, 1}, {0, 1, 9}, {0, -1, 2}});
    cmodel_calculate_normals(m);
    // (B - A) x (B - C).
    expect_vec(m->polys[0].normal, 0, 0, -1);
    expect_vec(m->polys[1].normal, 0, 1, 0);
    expect_vec(m->polys[2].normal, 0, 1, 0); // two corners
    expect_vec(m->polys[3].normal, 0, 1, 0); // a corner outside the model
    expect_vec(m->polys[4].normal, 0, 1, 0);

    cmodel_calculate_vertex_normals(m);
    ASSERT_NE(m->vertex_normals, nullptr);
    const float r = 1 / std::sqrt(2.0f);
    // Vertex 0 gathers every polygon naming it: (0,0,-1) + (0,1,0) x 4.
    const float l0 = std::sqrt(1.0f + 16.0f);
    expect_vec(m->vertex_normals[0], 0, 4 / l0, -1 / l0);
    // Vertex 2 is named by polygon 0 and by the broken polygon 4, so (0, 0, -1) and the default
    // (0, 1, 0) are added and scaled to length 1.
    expect_vec(m->vertex_normals[2], 0, r, -r);
    expect_vec(m->vertex_normals[3], 0, 1, 0);
    expect_vec(m->vertex_normals[4], 0, 1, 0); // in no polygon
    vemo_destroy_model(m);
}

namespace {

// Parents and order exactly as the placing passes give them, bone by bone and pass by pass.
void reference_bone_links(const cmodel *m, std::vector<int32_t> &parents, std::vector<int32_t> &order) {
    // A bone's parent is the bone whose end vertex is its start vertex. When several match, the
    // highest index wins because later matches overwrite earlier ones, and -1 marks a root.
    const int nb = m->num_bones;
    parents.assign(size_t(nb), -1);
    for (int i = 0; i < nb; i++)
        for (int j = 0; j < nb; j++)
            if (m->polys[j].indices[1] == m->polys[i].indices[0]) parents[size_t(i)] = j;
    // One array serves two purposes: bit 0x8000 of entry j says that bone j is not yet placed,
    // while the low bits of entry k name the k-th bone in the order.
    order.assign(size_t(nb), 0x8000);
    int placed = 0;
    // Passes repeat until one places nothing. Bones on a cycle, bones below one and bones that are
    // their own parent are not reached, so their flag stays set and the last slots keep an index
    // of 0.
    for (bool again = true; again;) {
        again = false;
        for (int j = 0; j < nb; j++) {
            const int p = parents[size_t(j)];
            if ((order[size_t(j)] & 0x8000) && (p == -1 || !(order[size_t(p)] & 0x8000))) {
                // The index is added with an OR because the slot may belong to a bone still
                // waiting, whose flag must survive. For parents {1, -1} the first pass gives
                // {0x8001, 0} and the second {1, 0}.
                order[size_t(placed++)] |= j;
                order[size_t(j)] &= ~0x8000;
                again = true;
            }
        }
    }
}

} // namespace

TEST_F(ModelTest, BoneParentsAndEvaluationOrder) {
    // Bone 1 starts where bone 0 ends, listed both ways round.
    cmodel *m = make_model({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {{0, 1}, {1, 2}});
    cmodel_calculate_bone_parents(m);
    // Two bones give 48 and the three of the damaged model give 64, so the size is 16 * (bones +
    // 1).
    EXPECT_EQ(m->bone_dat_size, 48);
    EXPECT_EQ(std::vector<int32_t>(m->bone_parents, m->bone_parents + 2), (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(std::vector<int32_t>(m->bone_order, m->bone_order + 2), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(cmodel_get_bone_dat_index(m, 1), 4);
    vemo_destroy_model(m);

    m = make_model({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {{1, 2}, {0, 1}});
    cmodel_calculate_bone_parents(m);
    EXPECT_EQ(std::vector<int32_t>(m->bone_parents, m->bone_parents + 2), (std::vector<int32_t>{1, -1}));
    // The mask keeps the bone index and drops the flag bit. The parent, bone 1, has to come first
    // although it is listed second.
    EXPECT_EQ(m->bone_order[0] & 0x7FFF, 1);
    EXPECT_EQ(m->bone_order[1] & 0x7FFF, 0);

    // Without bones the arrays go.
    cmodel_delete_polygon(m, 0);
    // Deleting slot 0 moved the other bone into it, so the same index removes the second bone.
    cmodel_delete_polygon(m, 0);
    cmodel_calculate_bone_parents(m);
    EXPECT_EQ(m->bone_parents, nullptr);
    EXPECT_EQ(m->bone_order, nullptr);
    EXPECT_EQ(m->bone_dat_size, 0);
    vemo_destroy_model(m);

    // Random skeletons with chains, forks, cycles and self-loops give what the passes give.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        // At most 8 vertices for up to 12 bones makes shared ends frequent, and a single vertex
        // makes each bone its own parent. The fixed seed repeats the same skeletons on each run.
        const int nb = 1 + int(rng() % 12), nv = 1 + int(rng() % 8);
        std::vector<std::pair<int, int>> bones;
        for (int i = 0; i < nb; i++)
            bones.push_back({int(rng() % nv), int(rng() % nv)});
        m = make_model(std::vector<vemo_vec3>(size_t(nv), vemo_vec3{0, 0, 0}), bones);
        cmodel_calculate_bone_parents(m);
        std::vector<int32_t> parents, order;
        reference_bone_links(m, parents, order);
        EXPECT_EQ(std::vector<int32_t>(m->bone_parents, m->bone_parents + nb), parents) << round;
        // Compares the raw entries with their flag bits, so bones left out because of a cycle have
        // to match as well.
        EXPECT_EQ(std::vector<int32_t>(m->bone_order, m->bone_order + nb), order) << round;
        vemo_destroy_model(m);
    }
}

TEST_F(ModelTest, DamagedModelsStayInsideTheirArrays) {
    // What a hostile pod file could leave after loading: corners outside the model, negative
    // corner counts, more bones than polygons, "bones" without two corners, counts past the
    // capacities. Every operation keeps to the arrays (checked by the sanitizers).
    cmodel *m = vemo_create_model();
    // The capacities are fixed at 3 vertices and 4 polygons before any counter is set by hand, so
    // the damage below has known array ends to run past.
    cmodel_max_vertices(m, 3);
    cmodel_max_polygons(m, 4);
    m->num_vertices = 3;
    m->num_polys = 4;
    m->num_bones = 3;
    cmodel_max_vertices(m, 3); // makes the bone vertices, as the reader's order of calls does
    // Bone 0 ends at vertex 70000, bones 1 and 2 have no corners to read, and the last polygon
    // claims 30 corners with room for 4.
    m->polys[0].num_vertices = 2;
    m->polys[0].indices[0] = 2, m->polys[0].indices[1] = 70000;
    m->polys[1].num_vertices = 0;
    m->polys[2].num_vertices = -3;
    m->polys[3].num_vertices = 30; // claims more corners than it holds
    m->polys[3].indices[0] = -5;
    m->bone_vertices[1].bone_a = 2;
    cmodel_decorate(m);
    cmodel_calculate_vertex_normals(m);
    // The size follows the bone count even when the bones themselves are unusable: 16 * (3 + 1).
    EXPECT_EQ(m->bone_dat_size, 64);

    // Now the counters themselves exceed the arrays: 40 bones against 4 polygon slots and 1000
    // vertices against 3. Deleting and inserting use those counters to find the slots they move,
    // so they are tried as well.
    m->num_bones = 40;
    m->num_vertices = 1000;
    m->num_polys = 500;
    cmodel_decorate(m);
    cmodel_calculate_vertex_normals(m);
    cmodel_delete_vertex(m, 2);
    cmodel_delete_polygon(m, 3);
    cmodel_new_polygon(m, 2);
    cmodel_decorate(m);
    vemo_destroy_model(m);
}

TEST_F(ModelTest, CapacityPastTheAllocatorIsLoggedAndKept) {
    temp_dir home;
    // home_path is global, so it is saved and put back for the tests that follow. It has to be
    // changed before vemo_log_open(), which creates log.txt there.
    const std::string old_home = cconfig.home_path;
    std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
    vemo_log_open();
    cmodel *m = vemo_create_model();
    cmodel_max_vertices(m, 0x6000000); // 1.2 GB of vertices
    cmodel_max_polygons(m, 0x1000000);
    // A failed growth leaves the old capacity of 0, so later code does not believe in storage that
    // was not obtained.
    EXPECT_EQ(m->max_vertices, 0);
    EXPECT_EQ(m->max_polys, 0);
    EXPECT_EQ(cmodel_new_triangle(m, 0, 0, 0), 0); // the model still works
    vemo_destroy_model(m);
    // The log is closed before the file is read, so the messages have reached it.
    vemo_log_close();
    std::snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", old_home.c_str());
    const std::string log = home.read("log.txt");
    EXPECT_NE(log.find("Assertion failed: Could not allocate vertex"), std::string::npos) << log;
    EXPECT_NE(log.find("Assertion failed: Could not allocate poly"), std::string::npos) << log;
}

TEST_F(ModelTest, NewMaterialBytes) {
    vemo_material *mat = vemo_create_material();
    EXPECT_EQ(vemo_items_created, items_before + 1);
    // Starts as all zeros so that the comparison covers the full 96 bytes: apart from the eight at
    // offset 32, a new material must hold nothing but zeros.
    uint8_t expected[96] = {};
    const uint8_t colours[8] = {0x99, 0x66, 0x33, 0xFF, 0x60, 0x60, 0x60, 0xFF};
    std::memcpy(expected + 32, colours, 8);
    EXPECT_EQ(std::memcmp(mat->bytes, expected, 96), 0);
    vemo_destroy_material(mat);
    vemo_destroy_material(nullptr);
}
