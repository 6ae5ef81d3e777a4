// vorn_plugin.storage.base_anonymizer_storage: the contract of an anonymizer mapping store.
#include "loader/module.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

// Builds the Python module with the abstract class BaseAnonymizerStorage, which has three
// operations and no implementation. The module function creates two type variables and then makes
// the class with storage_body as its body. storage_body turns the names it looks up into
// annotations and hands one table of signatures to the shared helper for abstract operations. The
// type variables stand in for the concrete record types, so the interface depends on no particular
// storage model.
constexpr const char* kModuleDoc = R"(Interface for Anonymizer Storage.

This module defines the abstract interface of a store of anonymizer mappings:
within one conversation, each mapping ties a piece of personally identifiable
information to the anonymized value that replaces it in messages.

References:
    None
)";

constexpr const char* kStorageDoc =
    "Interface for anonymizer storage that defines methods for managing anonymizer mappings.";

constexpr const char* kGetMappingsDoc = R"(Retrieve anonymizer mappings by conversation ID.

Args:
    conversation_id (str): The ID of the conversation.

Returns:
    list[AnonymizerMapping]: A list of anonymizer mappings associated with the conversation ID.
)";

constexpr const char* kCreateMappingDoc = R"(Create a new anonymizer mapping.

Args:
    conversation_id (str): The ID of the conversation.
    pii_type (str): The type of personally identifiable information.
    anonymized_value (str): The anonymized value.
    pii_value (str): The personally identifiable information value.

Returns:
    AnonymizerMapping: The created anonymizer mapping.
)";

constexpr const char* kUpdateMappingDoc = R"(Update the mappings for a specific conversation with new anonymizer mappings.

Args:
    conversation_id (str): The unique identifier for the conversation.
    is_anonymized (bool): The flag to determine if the message is anonymized.
    mapping_data_type (MappingDataType): A dictionary of new anonymizer mappings to use for deanonymization.

Returns:
    None
)";

void storage_body(const rt::Scope& c) {
    py::object str = c.lookup("str"_n);
    py::object mapping = c.lookup("AnonymizerMapping"_n);
    // Becomes list[AnonymizerMapping], with the type variable left open for an implementation to
    // settle.
    py::object mappings = rt::item(c.lookup("list"_n), mapping);
    py::object boolean = c.lookup("bool"_n);
    py::object data = c.lookup("MappingDataType"_n);
    py::object none = py::none();

    // Each row gives the name, parameters, return annotation and docstring in that order. No
    // parameter has a default and no row takes extra keyword arguments, so a caller of
    // create_mapping, for example, passes all four strings.
    const rt::Operation operations[] = {
        {"get_mappings_by_conversation_id", {{"conversation_id", str}}, mappings, kGetMappingsDoc},
        {"create_mapping",
         {{"conversation_id", str}, {"pii_type", str}, {"anonymized_value", str}, {"pii_value", str}},
         mapping,
         kCreateMappingDoc},
        {"update_mapping",
         {{"conversation_id", str}, {"is_anonymized", boolean}, {"mapping_data_type", data}},
         none,
         kUpdateMappingDoc},
    };
    rt::abstract_operations(c, operations);
}

}  // namespace

void storage_base_anonymizer_storage(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("abc", {"ABC", "abstractmethod"});
    m.import_from("typing", {"TypeVar"});
    // Both type variables have to be bound before the class is made, because storage_body looks
    // them up. The chat history module imports AnonymizerMapping from here by name, so a rename
    // has to be made there as well.
    m.bind("AnonymizerMapping"_n, rt::call(m.lookup("TypeVar"_n), "AnonymizerMapping"_n));
    m.bind("MappingDataType"_n, rt::call(m.lookup("TypeVar"_n), "MappingDataType"_n));
    // ABC as the base supplies the metaclass that refuses to instantiate a class while abstract
    // methods remain.
    m.bind("BaseAnonymizerStorage"_n, rt::make_class(m, {"BaseAnonymizerStorage", nullptr, kStorageDoc},
                                                     rt::tuple_of({m.lookup("ABC"_n)}), storage_body));
}

}  // namespace vorn::bodies
