// vorn_plugin.pipeline.pipeline_plugin: the abstract base of pipeline builder plugins.
#include "loader/module.hpp"
#include "runtime/classes.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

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
    py::dict kwargs;
    if (PyDict_Update(kwargs.ptr(), mapping.ptr()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        py::object function = rt::steal(_PyObject_FunctionStr(callable.ptr()));
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", function.ptr(),
                     Py_TYPE(mapping.ptr())->tp_name);
        throw py::error_already_set();
    }
    return rt::steal(PyObject_Call(callable.ptr(), py::tuple().ptr(), kwargs.ptr()));
}

py::object get_preset_config_class(const rt::Call& call) {
    py::handle cls = call[0];
    if (cls.attr("preset_config_class").is_none())
        rt::raise(PyExc_NotImplementedError,
                  rt::concat({rt::format(cls.attr("__name__")), " must define a `preset_config_class` attribute."_n}));
    return cls.attr("preset_config_class");
}

py::object build_additional_runtime_config(const rt::Call& call) {
    py::handle self = call[0];
    if (!rt::truth(self.attr("additional_config_class"))) return py::dict();
    py::object config = call_unpacking(self.attr("additional_config_class"), call[1]);
    return config.attr("model_dump")(py::arg("exclude_none") = true);
}

py::object get_config(const rt::Call& call) {
    py::handle self = call[0];
    if (!rt::truth(self.attr("preset_config_class"))) return py::dict();
    return self.attr("preset_config_class")().attr("model_dump")();
}

void fill_plugin(const rt::Scope& body) {
    py::object str = body.lookup("str"_n);
    py::object any = body.lookup("Any"_n);
    py::object type = body.lookup("Type"_n);
    auto str_any_dict = [&] { return py::object(body.lookup("dict"_n)[py::make_tuple(str, any)]); };
    auto optional_class = [&](py::handle bound) { return py::object(type[bound]) | py::none(); };

    const rt::Field fields[] = {
        {"name", str},
        {"description", str},
        {"version", str},
        {"catalog", body.lookup("BaseCatalog"_n)[any]},
        {"additional_config_class", optional_class(body.lookup("PipelineRuntimeConfig"_n))},
        {"preset_config_class", optional_class(body.lookup("PipelinePresetConfig"_n))},
    };
    rt::annotate(body, fields);
    body.bind("description"_n, py::str("Pipeline builder plugin"));
    body.bind("version"_n, py::str("0.0.0"));
    body.bind("additional_config_class"_n, py::none());
    body.bind("preset_config_class"_n, py::none());

    py::object get_preset = body.function({
        .name = "get_preset_config_class",
        .params = {{"cls"}},
        .returns = type[body.lookup("PipelinePresetConfig"_n)],
        .doc = kGetPresetConfigClassDoc,
        .body = rt::native<get_preset_config_class>(),
    });
    body.bind("get_preset_config_class"_n, body.lookup("classmethod"_n)(get_preset));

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

    m.bind("PipelineState"_n, m.lookup("TypeVar"_n)("PipelineState"_n));
    m.bind("PipelinePresetConfig"_n,
           m.lookup("TypeVar"_n)("PipelinePresetConfig"_n, py::arg("bound") = py::str("BasePipelinePresetConfig")));
    m.bind("PipelineRuntimeConfig"_n,
           m.lookup("TypeVar"_n)("PipelineRuntimeConfig"_n, py::arg("bound") = py::str("BaseModel")));

    // @Plugin.for_handler(PipelineHandler): the decorator is evaluated before the bases and the class body.
    py::object decorator = m.lookup("Plugin"_n).attr("for_handler")(m.lookup("PipelineHandler"_n));
    py::tuple bases = py::make_tuple(
        m.lookup("Plugin"_n),
        m.lookup("Generic"_n)[py::make_tuple(m.lookup("PipelineState"_n), m.lookup("PipelinePresetConfig"_n))],
        m.lookup("ABC"_n));
    py::object plugin = rt::make_class(m, {"PipelineBuilderPlugin", nullptr, kPluginDoc}, bases, fill_plugin);
    m.bind("PipelineBuilderPlugin"_n, decorator(plugin));
}

}  // namespace vorn::bodies
