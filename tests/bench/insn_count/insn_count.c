// Counts the instructions a host program executes under qemu-user, per translated block, for a flat
// profile (flat_profile.py). Where the host programs run under emulation, hardware counters and
// callgrind are not at hand; the count is exact and repeatable whatever else the machine does.
// The plugin interface (version 1) is declared here from its documented form.
//
//   gcc -O2 -shared -fPIC -o libinsn_count.so insn_count.c
//   qemu-i386 -plugin ./libinsn_count.so,out=run.prof PROGRAM ARGS...
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb*);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t, void*);
extern void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
extern void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb*, enum qemu_plugin_op, void*,
                                                     uint64_t);
extern size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb*);
extern uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb*);
extern void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, qemu_plugin_udata_cb_t, void*);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

#define SLOTS (1u << 20)
struct slot {
    uint64_t vaddr;
    uint64_t insns;
    uint64_t count;
};
static struct slot* table;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static const char* out_path;

static struct slot* find(uint64_t vaddr, uint64_t insns) {
    uint64_t h = (vaddr * 0x9E3779B97F4A7C15ull) >> 44;
    for (;;) {
        struct slot* s = &table[h & (SLOTS - 1)];
        if (s->vaddr == 0) {
            s->vaddr = vaddr;
            s->insns = insns;
            return s;
        }
        if (s->vaddr == vaddr && s->insns == insns) return s;
        h++;
    }
}

static void trans(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    pthread_mutex_lock(&lock);
    struct slot* s = find(qemu_plugin_tb_vaddr(tb), qemu_plugin_tb_n_insns(tb));
    pthread_mutex_unlock(&lock);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &s->count, 1);
}

static void done(qemu_plugin_id_t id, void* p) {
    (void)id;
    (void)p;
    FILE* f = out_path ? fopen(out_path, "w") : stderr;
    uint64_t total = 0;
    for (uint32_t i = 0; i < SLOTS; i++) {
        struct slot* s = &table[i];
        if (s->vaddr && s->count) {
            total += s->count * s->insns;
            fprintf(f, "%llx %llu %llu\n", (unsigned long long)s->vaddr, (unsigned long long)s->insns,
                    (unsigned long long)s->count);
        }
    }
    fprintf(f, "total %llu\n", (unsigned long long)total);
    if (f != stderr) fclose(f);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], "out=", 4) == 0) out_path = strdup(argv[i] + 4);
    table = calloc(SLOTS, sizeof(struct slot));
    qemu_plugin_register_vcpu_tb_trans_cb(id, trans);
    qemu_plugin_register_atexit_cb(id, done, NULL);
    return 0;
}
