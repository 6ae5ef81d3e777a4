// vorn_plugin.tools.decorators: marking tool classes as tool plugins.
#include "loader/module.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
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
    // By now the class carries its marks, so a failure here, be it in the logger lookup, the
    // formatting or the call itself, must not undo the decoration.
    try {
        py::object info = rt::attr(call.lookup("logger"_n), "info"_n);
        rt::call(info, rt::concat({"Marked tool class "_n, rt::format(rt::attr(tool_class, "__name__"_n)),
                                   " as plugin with version "_n, rt::format(version)}));
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// decorator(tool_class), closing over `version`.
py::object decorator(const rt::Call& call) {
    // The one parameter comes first and the closed-over variable follows it, matching .params and
    // .freevars in decorator_def.
    py::handle tool_class = call[0];
    py::handle version = call[1];
    const int is_subclass = PyObject_IsSubclass(tool_class.ptr(), call.lookup("BaseTool"_n).ptr());
    // PyObject_IsSubclass gives -1 on error, for instance when tool_class is not a class. That has
    // to be dealt with before the next test, where -1 would count as true and let the class
    // through.
    rt::check(is_subclass);
    if (!is_subclass)
        rt::raise(PyExc_TypeError,
                  rt::concat({rt::format(rt::attr(tool_class, "__name__"_n)), " is not a subclass of BaseTool"_n}));
    // For a class Search defined in module pkg.tools and version "1.0.0" this builds {"version":
    // "1.0.0", "tool_class": "Search", "module": "pkg.tools"}. The class is recorded by name, so
    // the dict holds no reference back to it.
    py::dict metadata = rt::new_dict();
    rt::set_item(metadata, "version"_n, version);
    rt::set_item(metadata, "tool_class"_n, rt::attr(tool_class, "__name__"_n));
    rt::set_item(metadata, "module"_n, rt::attr(tool_class, "__module__"_n));
    // The metadata goes on before the flag: if setting it fails, the class is not left flagged as
    // a plugin without any.
    rt::set_attr(tool_class, "_plugin_metadata"_n, metadata);
    rt::set_attr(tool_class, "_is_tool_plugin"_n, Py_True);
    log_marked(call, tool_class, version);
    // The marks are set on the class itself and that same class is returned, with no wrapper or
    // subclass in between.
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

// Built during static initialization, before the module body has bound Type or BaseTool, hence the
// null handle for the annotations. The definition of tool_plugin keeps its address in .nested, so
// it has to outlive that call.
const rt::FunctionDef kDecorator = decorator_def({});

py::object tool_plugin(const rt::Call& call) {
    py::handle version = call[0];
    // The annotation Type[BaseTool] is evaluated anew on each call, as Python does for a nested
    // def, so it follows the current module globals.
    py::object type = call.lookup("Type"_n);
    py::object tool_type = rt::item(type, call.lookup("BaseTool"_n));
    // The cells must stand in the order of .freevars; decorator reads this one as call[1].
    return rt::make_nested(call, 0, decorator_def(tool_type), rt::make_cells({version}));
}

py::object is_tool_plugin(const rt::Call& call) {
    py::handle obj = call[0];
    py::object isclass = rt::attr(call.lookup("inspect"_n), "isclass"_n);
    // Instances are turned away here. Without this test an instance of a decorated class would
    // pass, because attribute lookup on it also finds the flag on its class.
    if (!rt::truth(rt::call(isclass, obj))) return rt::boolean(false);
    py::object getattr = call.lookup("getattr"_n);
    // The test is for identity with True, so a flag of 1 or any other truthy value does not count;
    // the False default covers classes that were never marked.
    return rt::boolean(rt::call(getattr, obj, "_is_tool_plugin"_n, Py_False).is(py::handle(Py_True)));
}

py::object get_plugin_metadata(const rt::Call& call) {
    py::handle tool_class = call[0];
    // The check goes through the module global, so a replacement bound to is_tool_plugin takes
    // effect here too.
    if (!rt::truth(rt::call(call.lookup("is_tool_plugin"_n), tool_class))) {
        rt::raise(PyExc_ValueError,
                  rt::concat({rt::format(rt::attr(tool_class, "__name__"_n)), " is not a decorated tool plugin"_n}));
    }
    py::object getattr = call.lookup("getattr"_n);
    // The caller gets the very dict stored on the class, not a copy, so changes to it show up in
    // later calls. The new empty dict is only the default for a flagged class that has no metadata
    // attribute.
    return rt::call(getattr, tool_class, "_plugin_metadata"_n, rt::new_dict());
}

}  // namespace

void tools_decorators(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import("inspect");
    m.import_from("typing", {"Any", "Callable", "Type"});
    m.import_from("langchain_core.tools", {"BaseTool"});
    m.import_from("vorn_core.utils", {"LoggerManager"});
    // The logger is made once, when the module body runs, and an error here stops the import;
    // log_marked later finds it under this name.
    m.bind("logger"_n, rt::call_method(rt::call(m.lookup("LoggerManager"_n)), "get_logger"_n));

    // The annotations below are built from these names, so the typing and BaseTool imports have to
    // come first.
    py::object type = m.lookup("Type"_n);
    py::object tool_type = rt::item(type, m.lookup("BaseTool"_n));
    py::object callable = m.lookup("Callable"_n);
    // The default lets tool_plugin() be called without arguments, giving version "1.0.0". Its
    // return annotation reads Callable[[Type[BaseTool]], Type[BaseTool]].
    m.bind("tool_plugin"_n, m.function({
                                .name = "tool_plugin",
                                .params = {{"version", m.lookup("str"_n), rt::text("1.0.0")}},
                                .returns = rt::subscript(callable, {rt::list_of({tool_type}), tool_type}),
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
               .returns = rt::subscript(m.lookup("dict"_n), {m.lookup("str"_n), m.lookup("Any"_n)}),
               .doc = kGetPluginMetadataDoc,
               .body = rt::native<get_plugin_metadata>(),
           }));
}

}  // namespace vorn::bodies
