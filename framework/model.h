// Voxel maps, polygon models with bone skeletons, and materials: the 3-D items a pod file can
// hold. The player only loads and destroys them; the other operations are complete but unused.
#pragma once

#include <cstdint>

#include "framework/fixmath.h"

struct vemo_bitmap;

// ---------------------------------------------------------------------------------------------
// Voxel maps: a stack of 8-bit layers. Layer z is an 8-bit width x height bitmap whose pixels are
// the slice z x width x height of `voxels`. Clip bounds: lower inclusive, upper exclusive.
struct vemo_voxmap {
    int32_t width, height, depth;
    uint8_t *voxels;      // width x height x depth bytes, layer after layer
    vemo_bitmap **layers; // depth layer records; the table lies behind this record
    uint32_t flags;       // kept for pod files only
    int32_t clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;
};

// A map of zeros with the whole map as clip box. Null when width or height is below 1, depth is
// negative, the voxels would pass the allocator's limit, or the layer records 64 MB.
vemo_voxmap *vemo_create_voxmap(int width, int height, int depth);
void vemo_destroy_voxmap(vemo_voxmap *map);
void vemo_clear_voxmap(vemo_voxmap *map);
void vemo_putvoxel(vemo_voxmap *map, int x, int y, int z, int value);
// 0 outside the map; the clip box is not consulted.
int vemo_getvoxel(const vemo_voxmap *map, int x, int y, int z);
void vemo_set_voxmap_clip(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1);
void vemo_reset_voxmap_clip(vemo_voxmap *map);
// Both corners included.
void vemo_boxfill(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
// The start point included, the end point excluded (a point to itself sets that point).
void vemo_line3d(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
// The twelve edges of the box.
void vemo_box(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
// Layer-by-layer copies of src into dst at (x, y, z): transparent (index 0) and opaque.
void vemo_draw_voxmap(const vemo_voxmap *src, vemo_voxmap *dst, int x, int y, int z);
void vemo_blit_voxmap(const vemo_voxmap *src, vemo_voxmap *dst, int x, int y, int z);
// Placeholder: draws nothing.
void vemo_draw_voxmap_matrix(const vemo_voxmap *map, vemo_bitmap *target, const vemo_matrix *matrix);

// ---------------------------------------------------------------------------------------------
// Polygons. Up to four corners live inline; a larger capacity holds its arrays apart, owned by
// the polygon. An inline polygon's pointers point at its own record, so they are refreshed
// whenever the record moves.
struct cpoly_uv {
    float u, v;
};

struct cpoly {
    int32_t inline_indices[4];
    cpoly_uv inline_uvs[4];
    int32_t *indices; // corner vertex indices
    cpoly_uv *uvs;    // corner texture coordinates
    int16_t num_vertices;
    int16_t max_vertices; // 4 (inline) or an even number above 4 (held apart); never shrinks
    vemo_vec3 normal;
    int16_t attr_a, attr_b; // kept for pod files only
};

// Skinning data of one vertex: weight is bone_a's share, bone_b gets 1 - weight; pos_a and pos_b
// are the vertex in the rest frame of each bone.
struct bone_vertex {
    uint16_t bone_a, bone_b;
    float weight;
    vemo_vec3 pos_a, pos_b;
};

// A model; the first num_bones polygons are bones (two corners: start vertex, end vertex).
struct cmodel {
    vemo_vec3 *vertices;
    int32_t num_vertices;
    int32_t max_vertices;
    cpoly *polys;
    int32_t num_polys; // bones included
    int32_t max_polys;
    int32_t num_bones;
    bone_vertex *bone_vertices;  // max_vertices entries while the model has bones, else null
    vemo_vec3 *vertex_normals;   // num_vertices entries as of the last vertex-normal pass
    int32_t *bone_parents;       // per bone: parent bone or -1 (bone_dat_size / 16 - 1 entries)
    int32_t *bone_order;         // evaluation order, low 15 bits; bit 15 marks a bone never placed
    int32_t bone_dat_size;       // (num_bones + 1) x 16 as of the last bone-parent pass; 0 without
    vemo_matrix *bone_matrices;  // num_bone_matrices entries
    int32_t num_bone_matrices;   // bones as of the last matrix pass
};

// Counts as far as the arrays hold them: a damaged count never leads past an array.
inline int cmodel_vertex_count(const cmodel *m) {
    return m->num_vertices < 0 ? 0 : m->num_vertices < m->max_vertices ? m->num_vertices : m->max_vertices;
}
inline int cmodel_poly_count(const cmodel *m) {
    return m->num_polys < 0 ? 0 : m->num_polys < m->max_polys ? m->num_polys : m->max_polys;
}
inline int cmodel_bone_count(const cmodel *m) {
    const int polys = cmodel_poly_count(m);
    return m->num_bones < 0 ? 0 : m->num_bones < polys ? m->num_bones : polys;
}
inline int cpoly_corner_count(const cpoly *p) {
    return p->num_vertices < 0 ? 0 : p->num_vertices < p->max_vertices ? p->num_vertices : p->max_vertices;
}

cmodel *vemo_create_model();
void vemo_destroy_model(cmodel *model);
// Make room; a capacity that cannot be had is logged and the model keeps its old one, so callers
// that fill the arrays check max_vertices / max_polys afterwards.
void cmodel_max_vertices(cmodel *model, int n);
void cmodel_max_polygons(cmodel *model, int n);
// Sets the corner count (clamped to 0..32767), growing the arrays when needed.
void cpoly_set_num_vertices(cpoly *poly, int n);
// The new index, or -1 when no room could be made.
int cmodel_new_vertex(cmodel *model, float x, float y, float z);
int cmodel_new_polygon(cmodel *model, int n); // n = 2 inserts a bone
int cmodel_new_quad(cmodel *model, int a, int b, int c, int d);
int cmodel_new_triangle(cmodel *model, int a, int b, int c);
void cmodel_delete_polygon(cmodel *model, int index);
void cmodel_delete_vertex(cmodel *model, int index);
void cmodel_clear(cmodel *model);
void cpoly_copy(cpoly *dst, const cpoly *src, int shallow);
cpoly *vemo_create_poly(int n);
void vemo_destroy_cpoly(cpoly *poly);
void cmodel_calculate_normals(cmodel *model);
void cmodel_calculate_vertex_normals(cmodel *model);
void cmodel_calculate_bone_parents(cmodel *model);
int cmodel_get_bone_dat_index(const cmodel *model, int bone);
// Face normals, bone parents and the rest pose; the pod reader calls it after loading a model.
void cmodel_decorate(cmodel *model);

// ---------------------------------------------------------------------------------------------
// Materials: a 96-byte record held whole (the pod reader overwrites all of it).
struct vemo_material {
    uint8_t bytes[96];
};
static_assert(sizeof(vemo_material) == 96);

vemo_material *vemo_create_material();
void vemo_destroy_material(vemo_material *material);
