/* Failing allocations for the allocation-failure scan on a Py_DEBUG interpreter.
 *
 * set_nomemory(start, stop=0) and remove_mem_hooks() count as _testcapi's do:
 * every request to the RAW, MEM and OBJ allocators (malloc, calloc, realloc)
 * counts, and request number `count` is due to fail when start < count and
 * (stop <= 0 or count <= stop). A request due to fail fails only when the C
 * stack reaches a return address inside the package's shared object (the one
 * holding PyInit_vorn_plugin) before any inside the interpreter running Python
 * code: _PyEval_EvalFrameDefault, and _PyFunction_Vectorcall, which sets up and
 * clears the frame of a function called from C outside the eval loop. Those
 * allocations succeed: the debug interpreter itself aborts when some of them
 * fail (a frame object that cannot be made while a frame is cleared loses the
 * pending exception; a failing MAKE_CELL leaves the value stack unbalanced),
 * and the release and sanitizer scans cover them with _testcapi.
 *
 * The hooks run with or without the GIL: they call no Python and allocate
 * nothing through the Python allocators. Test-only; built by the test.
 */
#define _GNU_SOURCE
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <stdint.h>

#define PACKAGE_INIT "PyInit_vorn_plugin"
#define MAX_FRAMES 256
#define MAX_OBJECTS 1024

typedef struct {
    uintptr_t start, stop; /* [start, stop) */
} range;

static struct {
    int installed;
    PyMemAllocatorEx raw, mem, obj;
} hooks;

static struct {
    int start, stop;
    long count;
} window;

static range package; /* the package's executable segments, first to last */

/* The interpreter running Python code. */
static const char *const interpreter_names[] = {"_PyEval_EvalFrameDefault", "_PyFunction_Vectorcall"};
#define INTERPRETER_FUNCTIONS (sizeof interpreter_names / sizeof interpreter_names[0])
static range interpreter[INTERPRETER_FUNCTIONS];

static int inside(range r, uintptr_t address) { return r.start <= address && address < r.stop; }

/* Whether the caller's stack reaches the package before the interpreter. */
static int under_package(void)
{
    void *frames[MAX_FRAMES];
    int n = backtrace(frames, MAX_FRAMES);
    for (int i = 1; i < n; i++) {
        uintptr_t address = (uintptr_t)frames[i] - 1; /* within the call instruction */
        if (inside(package, address))
            return 1;
        for (size_t j = 0; j < INTERPRETER_FUNCTIONS; j++)
            if (inside(interpreter[j], address))
                return 0;
    }
    return 0;
}

static int fails(void)
{
    long count = __atomic_add_fetch(&window.count, 1, __ATOMIC_RELAXED);
    if (count <= window.start || (window.stop > 0 && count > window.stop))
        return 0;
    return under_package();
}

static void *hook_malloc(void *ctx, size_t size)
{
    PyMemAllocatorEx *alloc = ctx;
    return fails() ? NULL : alloc->malloc(alloc->ctx, size);
}

static void *hook_calloc(void *ctx, size_t nelem, size_t elsize)
{
    PyMemAllocatorEx *alloc = ctx;
    return fails() ? NULL : alloc->calloc(alloc->ctx, nelem, elsize);
}

static void *hook_realloc(void *ctx, void *ptr, size_t new_size)
{
    PyMemAllocatorEx *alloc = ctx;
    return fails() ? NULL : alloc->realloc(alloc->ctx, ptr, new_size);
}

static void hook_free(void *ctx, void *ptr)
{
    PyMemAllocatorEx *alloc = ctx;
    alloc->free(alloc->ctx, ptr);
}

/* The executable segments of the loaded object that contains `symbol`. */
struct segments {
    uintptr_t symbol;
    range found;
};

static int find_segments(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    struct segments *s = data;
    range exec = {UINTPTR_MAX, 0};
    int contains = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD)
            continue;
        range segment = {info->dlpi_addr + ph->p_vaddr, info->dlpi_addr + ph->p_vaddr + ph->p_memsz};
        contains |= inside(segment, s->symbol);
        if (ph->p_flags & PF_X) {
            exec.start = segment.start < exec.start ? segment.start : exec.start;
            exec.stop = segment.stop > exec.stop ? segment.stop : exec.stop;
        }
    }
    if (!contains)
        return 0;
    s->found = exec;
    return 1;
}

struct names {
    const char *name[MAX_OBJECTS];
    int n;
};

static int collect_names(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    struct names *names = data;
    if (info->dlpi_name[0] != '\0' && names->n < MAX_OBJECTS)
        names->name[names->n++] = info->dlpi_name;
    return 0;
}

/* Finds the package's shared object (loaded with local symbols, so looked up
   object by object) and the interpreter's functions. */
static int locate(void)
{
    if (package.stop != 0)
        return 0;
    void *init = NULL;
    struct names names = {.n = 0};
    dl_iterate_phdr(collect_names, &names);
    for (int i = 0; i < names.n && init == NULL; i++) {
        void *handle = dlopen(names.name[i], RTLD_LAZY | RTLD_NOLOAD);
        if (handle == NULL)
            continue;
        init = dlsym(handle, PACKAGE_INIT);
        dlclose(handle);
    }
    if (init == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "the package's shared object is not loaded (no " PACKAGE_INIT ")");
        return -1;
    }
    struct segments s = {.symbol = (uintptr_t)init};
    if (!dl_iterate_phdr(find_segments, &s) || s.found.stop == 0) {
        PyErr_SetString(PyExc_RuntimeError, "cannot find the executable segments of the object holding " PACKAGE_INIT);
        return -1;
    }

    for (size_t j = 0; j < INTERPRETER_FUNCTIONS; j++) {
        Dl_info info;
        const ElfW(Sym) *symbol = NULL;
        void *function = dlsym(RTLD_DEFAULT, interpreter_names[j]);
        if (function == NULL || !dladdr1(function, &info, (void **)&symbol, RTLD_DL_SYMENT) || symbol == NULL ||
            info.dli_saddr != function || symbol->st_size == 0) {
            PyErr_Format(PyExc_RuntimeError, "cannot find the extent of %s", interpreter_names[j]);
            return -1;
        }
        interpreter[j] = (range){(uintptr_t)function, (uintptr_t)function + symbol->st_size};
    }
    package = s.found;
    return 0;
}

static PyObject *set_nomemory(PyObject *self, PyObject *args)
{
    (void)self;
    int start, stop = 0;
    if (!PyArg_ParseTuple(args, "i|i", &start, &stop))
        return NULL;
    if (locate() < 0)
        return NULL;
    window.start = start;
    window.stop = stop;
    __atomic_store_n(&window.count, 0, __ATOMIC_RELAXED);
    if (!hooks.installed) {
        hooks.installed = 1;
        PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &hooks.raw);
        PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &hooks.mem);
        PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &hooks.obj);
        PyMemAllocatorEx alloc = {NULL, hook_malloc, hook_calloc, hook_realloc, hook_free};
        alloc.ctx = &hooks.raw;
        PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &alloc);
        alloc.ctx = &hooks.mem;
        PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &alloc);
        alloc.ctx = &hooks.obj;
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &alloc);
    }
    Py_RETURN_NONE;
}

static PyObject *remove_mem_hooks(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (hooks.installed) {
        hooks.installed = 0;
        PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &hooks.raw);
        PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &hooks.mem);
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &hooks.obj);
    }
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"set_nomemory", set_nomemory, METH_VARARGS,
     "set_nomemory(start, stop=0): fail allocations start+1 to stop (0: all after start) made under the package"},
    {"remove_mem_hooks", remove_mem_hooks, METH_NOARGS, "remove_mem_hooks(): stop failing allocations"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "failing_allocation",
    .m_doc = "Allocations failed under the package's own code.",
    .m_size = -1,
    .m_methods = methods,
};

PyMODINIT_FUNC PyInit_failing_allocation(void)
{
    /* The first backtrace loads the unwinder (and allocates); none may happen inside a hook. */
    void *frame;
    backtrace(&frame, 1);
    return PyModule_Create(&module);
}
