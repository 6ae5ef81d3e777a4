// vorn_plugin.tools.decorators: marking tool classes as tool plugins.
#include "loader/module.hpp"
#include "runtime/names.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kModuleDoc = R"(Tool Plugin Decorators for External Use.

This module provides utilities for marking and preparing tool plugins with a
decorator. They can be used independently in outside repositories, because
they only add metadata to tool classes and create no connection to a plugin
registration system.
)";

constexpr const char* kToolPluginDoc = R"(Decorator to mark a BaseTool class as a tool plugin.

This decorator adds the metadata that the plugin system uses when the tool is
loaded. It does not register the tool with any system, so it can be used in
outside repositories. The tool's name and description are not part of the
metadata; they are read from the tool instance at run time.

Example:
    @tool_plugin(version="1.0.0")
    class MyAwesomeTool(BaseTool):
        name = "my_awesome_tool"
        description = "Does something awesome"

        def _run(self, **kwargs):
            return "Awesome result!"

Args:
    version (str, optional): Version of the plugin. Defaults to "1.0.0".

Returns:
    Callable[[Type[BaseTool]], Type[BaseTool]]: A decorator function that wraps the tool class.
)";

constexpr const char* kDecoratorDoc = R"(Marks a BaseTool class as a plugin by adding metadata for discovery.

Args:
    tool_class (Type[BaseTool]): The tool class to decorate.

Returns:
    Type[BaseTool]: The decorated tool class.

Raises:
    TypeError: If the decorated class is not a subclass of BaseTool.
)";

constexpr const char* kIsToolPluginDoc = R"(Check if an object is a tool plugin.

Args:
    obj (Any): The object to check.

Returns:
    bool: True if the object is a decorated tool plugin, False otherwise.
)";

constexpr const char* kGetPluginMetadataDoc = R"(Get the plugin metadata from a decorated tool class.

Args:
    tool_class (Type[BaseTool]): The tool class to get metadata from.

Returns:
    dict[str, Any]: A dictionary of plugin metadata.

Raises:
    ValueError: If the tool class is not a decorated tool plugin.
)";

// The log step of `decorator`: any Exception is swallowed, anything else propagates.
void log_marked(const rt::Call& call, py::handle tool_class, py::handle version) {
    try {
        py::object info = call.lookup("logger"_n).attr("info");
        info(rt::concat({"Marked tool class "_n, rt::format(tool_class.attr("__name__")),
                         " as plugin with version "_n, rt::format(version)}));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// decorator(tool_class), closing over `version`.
py::object decorator(const rt::Call& call) {
    py::handle tool_class = call[0];
    py::handle version = call[1];
    const int is_subclass = PyObject_IsSubclass(tool_class.ptr(), call.lookup("BaseTool"_n).ptr());
    rt::check(is_subclass);
    if (!is_subclass)
        rt::raise(PyExc_TypeError, rt::concat({rt::format(tool_class.attr("__name__")), " is not a subclass of BaseTool"_n}));
    py::dict metadata;
    metadata["version"_n] = version;
    metadata["tool_class"_n] = tool_class.attr("__name__");
    metadata["module"_n] = tool_class.attr("__module__");
    tool_class.attr("_plugin_metadata") = metadata;
    tool_class.attr("_is_tool_plugin") = py::bool_(true);
    log_marked(call, tool_class, version);
    return py::reinterpret_borrow<py::object>(tool_class);
}

// The decorator that tool_plugin defines, closing over `version`, with its
// annotations (none for the shape its code is made from).
rt::FunctionDef decorator_def(py::handle tool_type) {
    return {
        .name = "decorator",
        .params = {{"tool_class", py::reinterpret_borrow<py::object>(tool_type)}},
        .returns = py::reinterpret_borrow<py::object>(tool_type),
        .doc = kDecoratorDoc,
        .body = rt::native<decorator>(),
        .freevars = {"version"},
    };
}

const rt::FunctionDef kDecorator = decorator_def({});

py::object tool_plugin(const rt::Call& call) {
    py::handle version = call[0];
    py::object type = call.lookup("Type"_n);
    py::object tool_type = type[call.lookup("BaseTool"_n)];
    return rt::make_nested(call, 0, decorator_def(tool_type), rt::make_cells({version}));
}

py::object is_tool_plugin(const rt::Call& call) {
    py::handle obj = call[0];
    py::object isclass = call.lookup("inspect"_n).attr("isclass");
    const int is_class = PyObject_IsTrue(isclass(obj).ptr());
    rt::check(is_class);
    if (!is_class) return py::bool_(false);
    py::object getattr = call.lookup("getattr"_n);
    return py::bool_(getattr(obj, "_is_tool_plugin"_n, py::bool_(false)).is(py::bool_(true)));
}

py::object get_plugin_metadata(const rt::Call& call) {
    py::handle tool_class = call[0];
    py::object verdict = call.lookup("is_tool_plugin"_n)(tool_class);
    const int marked = PyObject_IsTrue(verdict.ptr());
    rt::check(marked);
    if (!marked) {
        rt::raise(PyExc_ValueError,
                  rt::concat({rt::format(tool_class.attr("__name__")), " is not a decorated tool plugin"_n}));
    }
    return call.lookup("getattr"_n)(tool_class, "_plugin_metadata"_n, py::dict());
}

py::list single_list(py::handle item) {
    py::list list;
    list.append(item);
    return list;
}

}  // namespace

void tools_decorators(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import("inspect");
    m.import_from("typing", {"Any", "Callable", "Type"});
    m.import_from("langchain_core.tools", {"BaseTool"});
    m.import_from("vorn_core.utils", {"LoggerManager"});
    m.bind("logger"_n, m.lookup("LoggerManager"_n)().attr("get_logger")());

    py::object type = m.lookup("Type"_n);
    py::object tool_type = type[m.lookup("BaseTool"_n)];
    py::object callable = m.lookup("Callable"_n);
    m.bind("tool_plugin"_n, m.function({
                                .name = "tool_plugin",
                                .params = {{"version", m.lookup("str"_n), py::str("1.0.0")}},
                                .returns = callable[py::make_tuple(single_list(tool_type), tool_type)],
                                .doc = kToolPluginDoc,
                                .body = rt::native<tool_plugin>(),
                                .nested = {&kDecorator},
                            }));
    m.bind("is_tool_plugin"_n, m.function({
                                   .name = "is_tool_plugin",
                                   .params = {{"obj", m.lookup("Any"_n)}},
                                   .returns = m.lookup("bool"_n),
                                   .doc = kIsToolPluginDoc,
                                   .body = rt::native<is_tool_plugin>(),
                               }));
    m.bind("get_plugin_metadata"_n,
           m.function({
               .name = "get_plugin_metadata",
               .params = {{"tool_class", tool_type}},
               .returns = m.lookup("dict"_n)[py::make_tuple(m.lookup("str"_n), m.lookup("Any"_n))],
               .doc = kGetPluginMetadataDoc,
               .body = rt::native<get_plugin_metadata>(),
           }));
}

}  // namespace vorn::bodies
