// vorn_plugin.pipeline.pipeline_plugin: the abstract base of pipeline builder plugins.
#include "loader/module.hpp"
#include "runtime/classes.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

// Builds the Python module that holds the PipelineBuilderPlugin class, working through the
// interpreter's object API. The module function at the end acts as the module body: it imports
// names, creates the type variables and then has the class made with fill_plugin as its body.
// fill_plugin looks those names up through its scope, so they have to be bound before the class is
// made. It attaches three native functions and two abstract operations. The native functions read
// class attributes that a subclass can override, and the two that build configuration return an
// empty dict while the matching attribute is None.
constexpr const char* kModuleDoc = R"(Base Pipeline Builder Plugin.

This module defines the base class for pipeline builder plugins.
)";

constexpr const char* kPluginDoc = R"(Base class for pipeline builder plugins.

This class combines the plugin architecture with the pipeline builder functionality.

Attributes:
    name (str): The name of the plugin, the pipeline type that it builds.
    description (str): The description of the plugin.
    version (str): The version of the plugin.
    catalog (BaseCatalog[Any]): The catalog instance.
    additional_config_class (Type[PipelineRuntimeConfig] | None): The additional runtime configuration class.
    preset_config_class (Type[PipelinePresetConfig] | None): The preset configuration class.
)";

constexpr const char* kGetPresetConfigClassDoc = R"(Get the preset_config_class.

Returns:
    Type[PipelinePresetConfig]: The pipeline preset configuration class.

Raises:
    NotImplementedError: If the preset_config_class attribute is not defined.
)";

constexpr const char* kBuildInitialStateDoc = R"(Build the initial pipeline state.

Args:
    request_config (dict[str, Any]): Request configuration.
    pipeline_config (dict[str, Any]): Pipeline configuration.
    kwargs (Any): Additional state arguments.

Returns:
    PipelineState: Initial pipeline state.
)";

constexpr const char* kBuildDoc = R"(Build a pipeline instance.

Args:
    pipeline_config (dict[str, Any]): Pipeline configuration including the model name and its settings.

Returns:
    Pipeline: Built pipeline instance.
)";

constexpr const char* kBuildAdditionalRuntimeConfigDoc = R"(Build additional runtime configuration.

Args:
    pipeline_config (dict[str, Any]): Pipeline configuration.

Returns:
    dict[str, Any]: Additional runtime configuration.
)";

constexpr const char* kGetConfigDoc = R"(Get the pipeline configuration.

Returns:
    dict[str, Any]: Pipeline configuration.
)";

// callable(**mapping): the interpreter's merge into a new dict, with its error
// for an argument that is not a mapping; the callee checks the keys.
py::object call_unpacking(py::handle callable, py::handle mapping) {
    // Merging into a fresh dict keeps the callee's keyword arguments apart from the caller's
    // mapping, so a change to them can't reach it. A mapping {"a": 1} ends up as callable(a=1).
    py::dict kwargs = rt::new_dict();
    if (PyDict_Update(kwargs.ptr(), mapping.ptr()) < 0) {
        // Only AttributeError, which the merge raises for an object without keys(), is reworded
        // below; other errors leave as they were raised. An AttributeError from inside a mapping's
        // own keys() is reworded too.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) rt::throw_error();
        // The pending error has to go first, because the next call into the interpreter must not
        // start with an exception set.
        PyErr_Clear();
        py::object function = rt::steal(_PyObject_FunctionStr(callable.ptr()));
        // With the integer 5 as the mapping, the message ends in "must be a mapping, not int". The
        // type name is cut at 200 bytes.
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", function.ptr(),
                     Py_TYPE(mapping.ptr())->tp_name);
        rt::throw_error();
    }
    // PyObject_Call requires a tuple for the positional arguments, so an empty one is passed
    // rather than null.
    return rt::steal(PyObject_Call(callable.ptr(), rt::tuple_of({}).ptr(), kwargs.ptr()));
}

py::object get_preset_config_class(const rt::Call& call) {
    py::handle cls = call[0];
    // Tests for None alone, unlike the truth tests in the two config builders. For a subclass Foo
    // that keeps the default, the message reads "Foo must define a `preset_config_class`
    // attribute."
    if (rt::attr(cls, "preset_config_class"_n).is_none())
        rt::raise(PyExc_NotImplementedError, rt::concat({rt::format(rt::attr(cls, "__name__"_n)),
                                                         " must define a `preset_config_class` attribute."_n}));
    return rt::attr(cls, "preset_config_class"_n);
}

py::object build_additional_runtime_config(const rt::Call& call) {
    py::handle self = call[0];
    // A falsy class, such as the default None, ends the call before pipeline_config is looked at,
    // so even a value that is not a mapping raises nothing on this path.
    if (!rt::truth(rt::attr(self, "additional_config_class"_n))) return rt::new_dict();
    // Index 1 is pipeline_config, after self at index 0. The whole mapping goes to the class as
    // keyword arguments, so the class decides what happens to keys it does not declare.
    py::object config = call_unpacking(rt::attr(self, "additional_config_class"_n), call[1]);
    // Fields that are None drop out of the result: a config with a=1 and b=None gives {"a": 1}.
    return rt::call_keywords<"exclude_none">(rt::attr(config, "model_dump"_n), Py_True);
}

py::object get_config(const rt::Call& call) {
    py::handle self = call[0];
    if (!rt::truth(rt::attr(self, "preset_config_class"_n))) return rt::new_dict();
    // The class is called without arguments, so a preset class with a required field makes this
    // raise. The dump keeps fields that are None, in contrast to build_additional_runtime_config.
    return rt::call_method(rt::call(rt::attr(self, "preset_config_class"_n)), "model_dump"_n);
}

void fill_plugin(const rt::Scope& body) {
    py::object str = body.lookup("str"_n);
    py::object any = body.lookup("Any"_n);
    py::object type = body.lookup("Type"_n);
    auto str_any_dict = [&] { return rt::subscript(body.lookup("dict"_n), {str, any}); };
    auto optional_class = [&](py::handle bound) { return rt::union_of(rt::item(type, bound), Py_None); };

    // These entries are annotations. The body gives name and catalog no value, while the other
    // four are bound to defaults below.
    const rt::Field fields[] = {
        {"name", str},
        {"description", str},
        {"version", str},
        {"catalog", rt::item(body.lookup("BaseCatalog"_n), any)},
        {"additional_config_class", optional_class(body.lookup("PipelineRuntimeConfig"_n))},
        {"preset_config_class", optional_class(body.lookup("PipelinePresetConfig"_n))},
    };
    rt::annotate(body, fields);
    body.bind("description"_n, rt::text("Pipeline builder plugin"));
    body.bind("version"_n, rt::text("0.0.0"));
    // None marks a configuration class as not set, and the native functions test for it. Both
    // attributes need a value here so that those reads succeed on a subclass that sets neither.
    body.bind("additional_config_class"_n, Py_None);
    body.bind("preset_config_class"_n, Py_None);

    py::object get_preset = body.function({
        .name = "get_preset_config_class",
        .params = {{"cls"}},
        .returns = rt::item(type, body.lookup("PipelinePresetConfig"_n)),
        .doc = kGetPresetConfigClassDoc,
        .body = rt::native<get_preset_config_class>(),
    });
    // The classmethod wrapper makes call[0] the class even when the call comes through an
    // instance, where the bare function would receive the instance.
    body.bind("get_preset_config_class"_n, rt::call(body.lookup("classmethod"_n), get_preset));

    // These entries have no .body and leave out self, which the native methods name in their own
    // parameter lists.
    const rt::Operation abstract[] = {
        {
            .name = "build_initial_state",
            .params = {{"request_config", str_any_dict()},
                       {"pipeline_config", str_any_dict()},
                       {"kwargs", any, {}, rt::Kind::var_keyword}},
            .returns = body.lookup("PipelineState"_n),
            .doc = kBuildInitialStateDoc,
        },
        {
            .name = "build",
            .params = {{"pipeline_config", str_any_dict()}},
            .returns = body.lookup("Pipeline"_n),
            .doc = kBuildDoc,
        },
    };
    rt::abstract_operations(body, abstract);

    py::object build_runtime = body.function({
        .name = "build_additional_runtime_config",
        .params = {{"self"}, {"pipeline_config", str_any_dict()}},
        .returns = str_any_dict(),
        .doc = kBuildAdditionalRuntimeConfigDoc,
        .body = rt::native<build_additional_runtime_config>(),
    });
    body.bind("build_additional_runtime_config"_n, build_runtime);
    py::object get_config_function = body.function({
        .name = "get_config",
        .params = {{"self"}},
        .returns = str_any_dict(),
        .doc = kGetConfigDoc,
        .body = rt::native<get_config>(),
    });
    body.bind("get_config"_n, get_config_function);
}

}  // namespace

void pipeline_pipeline_plugin(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("abc", {"ABC", "abstractmethod"});
    m.import_from("typing", {"Any", "Generic", "Type", "TypeVar"});
    m.import_from("zarn_core.plugin.plugin", {"Plugin"});
    m.import_from("vorn_inference.catalog.catalog", {"BaseCatalog"});
    m.import_from("vorn_pipeline.pipeline.pipeline", {"Pipeline"});
    m.import_from("vorn_plugin.pipeline.pipeline_handler", {"PipelineHandler"});

    // TypeVar(name, bound=bound)
    auto bounded = [&](py::handle name, const char* bound) {
        // The count 1 marks name as the only positional argument, and the text after it pairs with
        // the keyword "bound". typing turns a string bound into a forward reference, so BaseModel
        // and BasePipelinePresetConfig need not be imported here.
        return rt::vectorcall(m.lookup("TypeVar"_n), {name.ptr(), rt::text(bound).ptr()}, 1, rt::keywords<"bound">());
    };
    m.bind("PipelineState"_n, rt::call(m.lookup("TypeVar"_n), "PipelineState"_n));
    m.bind("PipelinePresetConfig"_n, bounded("PipelinePresetConfig"_n, "BasePipelinePresetConfig"));
    m.bind("PipelineRuntimeConfig"_n, bounded("PipelineRuntimeConfig"_n, "BaseModel"));

    // @Plugin.for_handler(PipelineHandler): the decorator is evaluated before the bases and the class body.
    py::object decorator = rt::call_method(m.lookup("Plugin"_n), "for_handler"_n, m.lookup("PipelineHandler"_n));
    // The order sets the method lookup order: Plugin comes ahead of Generic and ABC. The two type
    // variables in the subscript are the parameters a subclass fills in, state first and preset
    // configuration second.
    py::tuple bases = rt::tuple_of({
        m.lookup("Plugin"_n),
        rt::subscript(m.lookup("Generic"_n), {m.lookup("PipelineState"_n), m.lookup("PipelinePresetConfig"_n)}),
        m.lookup("ABC"_n),
    });
    py::object plugin = rt::make_class(m, {"PipelineBuilderPlugin", nullptr, kPluginDoc}, bases, fill_plugin);
    // The module name gets whatever the decorator returns, so importers see that result and not
    // the value of plugin directly.
    m.bind("PipelineBuilderPlugin"_n, rt::call(decorator, plugin));
}

}  // namespace vorn::bodies
