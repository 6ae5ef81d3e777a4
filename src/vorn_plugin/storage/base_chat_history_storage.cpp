// vorn_plugin.storage.base_chat_history_storage: the contract of a chat history store.
#include <vector>

#include "loader/module.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

// Builds the Python module with two string enumerations and the abstract class
// BaseChatHistoryStorage. The module function imports its names, creates the type variables, makes
// the enumerations and makes the class last, with storage_body as its body. That order matters,
// because storage_body looks up the type variables for its annotations and reads a default value
// out of DocumentStatus. storage_body first composes the annotation objects once, then uses them
// throughout one table of signatures, which it passes to the shared helper for abstract
// operations. No storage behaviour is implemented here.
constexpr const char* kModuleDoc = R"(Interface for Chat History Storage.

This module defines the abstract interface of a chat history store: its
conversations, their messages and documents, feedback on messages and the
deanonymization of messages, and the enumerations of message roles and
document states.

References:
    None
)";

constexpr const char* kMessageRoleDoc = "Enum for Message Type.";
constexpr const char* kDocumentStatusDoc = "Enum for ConversationDocument Status.";
constexpr const char* kStorageDoc =
    "Interface for chat history storage that defines methods for managing chat conversations and messages.";

// Each pair is a member name and its value, which are the same text here. Members of a StrEnum are
// strings, so MessageRole.AI == "AI" holds.
constexpr rt::Member kMessageRoles[] = {
    {"USER", "USER"},
    {"AI", "AI"},
};

// Here the values are lower case while the names are upper case. Lookup by value therefore needs
// DocumentStatus("done"), while DocumentStatus("DONE") raises ValueError; lookup by name is
// DocumentStatus["DONE"].
constexpr rt::Member kDocumentStates[] = {
    {"PROCESSING", "processing"},
    {"DONE", "done"},
    {"FAILED", "failed"},
};

constexpr const char* kCreateConversationDoc = R"(Create a new conversation.

Args:
    user_id (str): The ID of the user.
    conversation_title (str): The title of the conversation.
    chatbot_id (str): The ID of the chatbot.
    kwargs (Any): Additional arguments.

Returns:
    Conversation: The created conversation.
)";

// A missing conversation is an expected result here, and the signature matches with Conversation |
// None. The docstrings for fetching a message or a document by ID promise no None, and their
// return annotations have none either.
constexpr const char* kGetConversationDoc = R"(Retrieve a specific conversation by its ID.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    kwargs (Any): Additional arguments.

Returns:
    Conversation | None: The conversation, or None when it does not exist.
)";

// The defaults named in this text are repeated by hand from the signature table in storage_body,
// so a changed default has to be edited in both places.
constexpr const char* kGetConversationsDoc = R"(Retrieve a list of conversations for a user.

Args:
    user_id (str): The ID of the user.
    query (str, optional): A search text that filters the conversations. Defaults to "".
    chatbot_ids (list[str] | None, optional): The chatbot IDs that filter the conversations. Defaults to None.
    cursor (str | None, optional): A cursor for pagination. Defaults to None.
    limit (int | None, optional): The maximum number of conversations to return. Defaults to None.
    kwargs (Any): Additional arguments.

Returns:
    list[Conversation]: The user's conversations.
)";

constexpr const char* kRenameConversationDoc = R"(Rename an existing conversation.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    new_title (str): The new title of the conversation.
    kwargs (Any): Additional arguments.

Returns:
    Conversation: The updated conversation.
)";

constexpr const char* kDeleteConversationDoc = R"(Delete a conversation by its ID.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    kwargs (Any): Additional arguments.

Returns:
    None
)";

constexpr const char* kDeleteConversationsDoc = R"(Delete all conversations associated with a chatbot.

Args:
    user_id (str): The ID of the user.
    chatbot_id (str): The ID of the chatbot.
    kwargs (Any): Additional arguments.

Returns:
    None
)";

constexpr const char* kAddUserMessageDoc = R"(Add a user message to a conversation.

Args:
    message (str): The content of the message.
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    parent_id (str | None, optional): The ID of the parent message. Defaults to None.
    source (str | None, optional): The source of the message. Defaults to None.
    kwargs (Any): Additional arguments.

Returns:
    Message: The added message.
)";

// The argument section is the same as in kAddUserMessageDoc because both operations take
// message_params. A new shared parameter has to be described in both texts.
constexpr const char* kAddAiMessageDoc = R"(Add an AI message to a conversation.

Args:
    message (str): The content of the message.
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    parent_id (str | None, optional): The ID of the parent message. Defaults to None.
    source (str | None, optional): The source of the message. Defaults to None.
    kwargs (Any): Additional arguments.

Returns:
    Message: The added message.
)";

// attachments may be None but has no default, so a caller without attachments still has to pass
// None.
constexpr const char* kSaveMessageDoc = R"(Save a list of messages to a conversation.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    message_list (list[Any]): The messages to save.
    attachments (dict[str, Any] | None): The attachments associated with the messages.
    kwargs (Any): Additional arguments.

Returns:
    list[Message]: The saved messages.
)";

constexpr const char* kGetMessageByIdDoc = R"(Retrieve a specific message by its ID.

Args:
    message_id (str): The ID of the message.
    kwargs (Any): Additional arguments.

Returns:
    Message: The message.
)";

constexpr const char* kGetMessagesByIdsDoc = R"(Retrieve messages by their IDs.

Args:
    message_ids (list[str]): The IDs of the messages.
    kwargs (Any): Additional arguments.

Returns:
    list[Message]: The messages with those IDs.
)";

constexpr const char* kGetMessagesDoc = R"(Retrieve messages from a conversation.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    limit (int | None, optional): The maximum number of messages to return. Defaults to None.
    max_timestamp (datetime | None, optional): The maximum timestamp of the messages. Defaults to None.
    kwargs (Any): Additional arguments.

Returns:
    list[Message]: The messages of the conversation.
)";

constexpr const char* kUpdateMessageMetadataDoc = R"(Update the metadata of a message.

Args:
    message_id (str): The ID of the message.
    metadata_ (dict[str, Any]): The metadata to update the message with.
    kwargs (Any): Additional arguments.

Returns:
    Message: The updated message.
)";

constexpr const char* kDeleteMessagesDoc = R"(Delete messages by their IDs.

Args:
    user_id (str): The ID of the user.
    message_ids (list[str]): The IDs of the messages to delete.
    chatbot_ids (list[str]): The IDs of the chatbots associated with the messages.
    kwargs (Any): Additional arguments.

Returns:
    None
)";

// The default is written as an expression in this text, whereas the signature holds the string it
// evaluates to, "processing".
constexpr const char* kCreateConversationDocumentDoc = R"(Create a new conversation document.

Args:
    conversation_id (str): The ID of the conversation.
    status (str, optional): The status of the document. Defaults to DocumentStatus.PROCESSING.value.
    file_hash (str, optional): The hash of the file. Defaults to "".
    kwargs (Any): Additional arguments.

Returns:
    ConversationDocument: The created conversation document.
)";

constexpr const char* kGetConversationDocumentDoc = R"(Retrieve a conversation document by its ID.

Args:
    document_id (str): The ID of the document.
    kwargs (Any): Additional arguments.

Returns:
    ConversationDocument: The conversation document.
)";

// message and object_key accept None but have no default, so both have to be passed on each
// update, along with status and number_of_chunks.
constexpr const char* kUpdateConversationDocumentDoc = R"(Update a conversation document.

Args:
    document_id (str): The ID of the document.
    status (str): The status of the document.
    number_of_chunks (int): The number of chunks in the document.
    message (str | None): A message associated with the document.
    object_key (str | None): The object key of the document.
    kwargs (Any): Additional arguments.

Returns:
    ConversationDocument: The updated conversation document.
)";

constexpr const char* kSaveFeedbackDoc = R"(Save feedback for a message.

Args:
    user_id (str): The ID of the user.
    message_id (str): The ID of the message.
    feedback (str): The feedback content.
    kwargs (Any): Additional arguments.

Returns:
    None
)";

constexpr const char* kGetDeanonymizedMessageDoc = R"(Retrieve a deanonymized message.

Args:
    user_id (str): The ID of the user.
    conversation_id (str): The ID of the conversation.
    message_id (str): The ID of the message.
    is_anonymized (bool): Whether the message is anonymized.
    mappings (list[AnonymizerMapping]): The anonymizer mappings to use.
    kwargs (Any): Additional arguments.

Returns:
    Message: The deanonymized message.
)";

// Unlike the operation for a single message, mappings may be left out here, and no user or
// conversation ID is taken: the messages themselves are passed in.
constexpr const char* kGetDeanonymizedMessagesDoc = R"(Retrieve a list of deanonymized messages.

Args:
    messages (list[Message]): The messages to deanonymize.
    is_anonymized (bool): Whether the messages are anonymized.
    mappings (list[AnonymizerMapping] | None, optional): The anonymizer mappings to use. Defaults to None.
    kwargs (Any): Additional arguments.

Returns:
    list[Message]: The deanonymized messages.
)";

// Works as the class body: the names it looks up must already be bound in the module or be
// builtins. A missing one would surface while the class is being made, not when an operation is
// called.
void storage_body(const rt::Scope& c) {
    // Plays three parts below: the None half of the optional annotations, the default value of
    // optional parameters, and the return annotation of operations that return nothing.
    const py::object none = py::none();
    const py::object str = c.lookup("str"_n);
    const py::object integer = c.lookup("int"_n);
    const py::object boolean = c.lookup("bool"_n);
    const py::object any = c.lookup("Any"_n);
    const py::object list = c.lookup("list"_n);
    const py::object dict = c.lookup("dict"_n);
    const py::object conversation = c.lookup("Conversation"_n);
    const py::object message = c.lookup("Message"_n);
    const py::object document = c.lookup("ConversationDocument"_n);
    // This type variable comes from the anonymizer storage module, so both interfaces refer to
    // mappings through the same object.
    const py::object mapping = c.lookup("AnonymizerMapping"_n);

    // Becomes str | None. The annotation only permits None; a parameter becomes optional to pass
    // when its table entry also has a third element as default.
    const py::object optional_str = rt::union_of(str, none);
    const py::object optional_int = rt::union_of(integer, none);
    const py::object str_list = rt::item(list, str);
    const py::object optional_str_list = rt::union_of(str_list, none);
    const py::object any_list = rt::item(list, any);
    // The two-element subscript becomes dict[str, Any]; a plain item with one type would not
    // describe both keys and values.
    const py::object str_any_dict = rt::subscript(dict, {str, any});
    const py::object optional_str_any_dict = rt::union_of(str_any_dict, none);
    // The lookup gives the datetime class, not the module of that name, because the module
    // function imports the class from it.
    const py::object optional_datetime = rt::union_of(c.lookup("datetime"_n), none);
    const py::object optional_conversation = rt::union_of(conversation, none);
    const py::object conversation_list = rt::item(list, conversation);
    const py::object message_list = rt::item(list, message);
    const py::object mapping_list = rt::item(list, mapping);
    // Used by get_deanonymized_messages alone; the operation for a single message takes
    // mapping_list and so does not allow None.
    const py::object optional_mapping_list = rt::union_of(mapping_list, none);

    // Default for query and file_hash, both annotated as plain str. An empty string thus stands
    // for "not given" without widening the annotation to None.
    const py::object empty = rt::text("");
    // Reads the plain string "processing" from the finished enumeration, so the default follows
    // the member table if that value changes. It is worked out once, while the class is being
    // made, and DocumentStatus has to be bound by then.
    const py::object processing = rt::attr(rt::attr(c.lookup("DocumentStatus"_n), "PROCESSING"_n), "value"_n);
    // Adds **kwargs: Any, which lets an implementation accept further named arguments. The empty
    // third element means no default, and Python allows no parameter after this kind, so it has to
    // stay last in a list.
    const rt::Param kwargs{"kwargs", any, {}, rt::Kind::var_keyword};
    // add_user_message and add_ai_message share one signature.
    const std::vector<rt::Param> message_params{{"message", str},
                                                {"user_id", str},
                                                {"conversation_id", str},
                                                {"parent_id", optional_str, none},
                                                {"source", optional_str, none},
                                                kwargs};

    // Each row holds the name, the parameters, the return annotation and the docstring. A
    // parameter is a name and an annotation, with an optional default third, so {"limit",
    // optional_int, none} reads limit: int | None = None. Parameters with a default follow those
    // without one, as Python requires for positional parameters, and each row ends with kwargs.
    // The rows leave out self. A new operation needs a row here and a docstring constant above.
    const rt::Operation operations[] = {
        {"create_conversation",
         {{"user_id", str}, {"conversation_title", str}, {"chatbot_id", str}, kwargs},
         conversation,
         kCreateConversationDoc},
        {"get_conversation",
         {{"user_id", str}, {"conversation_id", str}, kwargs},
         optional_conversation,
         kGetConversationDoc},
        {"get_conversations",
         {{"user_id", str},
          {"query", str, empty},
          {"chatbot_ids", optional_str_list, none},
          {"cursor", optional_str, none},
          {"limit", optional_int, none},
          kwargs},
         conversation_list,
         kGetConversationsDoc},
        {"rename_conversation",
         {{"user_id", str}, {"conversation_id", str}, {"new_title", str}, kwargs},
         conversation,
         kRenameConversationDoc},
        {"delete_conversation", {{"user_id", str}, {"conversation_id", str}, kwargs}, none, kDeleteConversationDoc},
        {"delete_conversations", {{"user_id", str}, {"chatbot_id", str}, kwargs}, none, kDeleteConversationsDoc},
        {"add_user_message",
         message_params,
         message,
         kAddUserMessageDoc},
        {"add_ai_message",
         message_params,
         message,
         kAddAiMessageDoc},
        {"save_message",
         {{"user_id", str},
          {"conversation_id", str},
          {"message_list", any_list},
          {"attachments", optional_str_any_dict},
          kwargs},
         message_list,
         kSaveMessageDoc},
        {"get_message_by_id", {{"message_id", str}, kwargs}, message, kGetMessageByIdDoc},
        {"get_messages_by_ids", {{"message_ids", str_list}, kwargs}, message_list, kGetMessagesByIdsDoc},
        {"get_messages",
         {{"user_id", str},
          {"conversation_id", str},
          {"limit", optional_int, none},
          {"max_timestamp", optional_datetime, none},
          kwargs},
         message_list,
         kGetMessagesDoc},
        {"update_message_metadata",
         {{"message_id", str}, {"metadata_", str_any_dict}, kwargs},
         message,
         kUpdateMessageMetadataDoc},
        {"delete_messages",
         {{"user_id", str}, {"message_ids", str_list}, {"chatbot_ids", str_list}, kwargs},
         none,
         kDeleteMessagesDoc},
        {"create_conversation_document",
         {{"conversation_id", str}, {"status", str, processing}, {"file_hash", str, empty}, kwargs},
         document,
         kCreateConversationDocumentDoc},
        {"get_conversation_document", {{"document_id", str}, kwargs}, document, kGetConversationDocumentDoc},
        {"update_conversation_document",
         {{"document_id", str},
          {"status", str},
          {"number_of_chunks", integer},
          {"message", optional_str},
          {"object_key", optional_str},
          kwargs},
         document,
         kUpdateConversationDocumentDoc},
        {"save_feedback",
         {{"user_id", str}, {"message_id", str}, {"feedback", str}, kwargs},
         none,
         kSaveFeedbackDoc},
        {"get_deanonymized_message",
         {{"user_id", str},
          {"conversation_id", str},
          {"message_id", str},
          {"is_anonymized", boolean},
          {"mappings", mapping_list},
          kwargs},
         message,
         kGetDeanonymizedMessageDoc},
        {"get_deanonymized_messages",
         {{"messages", message_list}, {"is_anonymized", boolean}, {"mappings", optional_mapping_list, none}, kwargs},
         message_list,
         kGetDeanonymizedMessagesDoc},
    };
    // The table goes over in a single call, so an operation that is missing from it does not
    // become part of the contract.
    rt::abstract_operations(c, operations);
}

}  // namespace

// Runs the statements of the module body in order. Names have to be imported or bound before the
// line that looks them up, so moving the class above the enumerations or the type variables would
// break storage_body.
void storage_base_chat_history_storage(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("abc", {"ABC", "abstractmethod"});
    m.import_from("datetime", {"datetime"});
    m.import_from("enum", {"StrEnum"});
    m.import_from("typing", {"Any"});
    // TypeVar comes from typing_extensions here, while the anonymizer storage module takes it from
    // typing.
    m.import_from("typing_extensions", {"TypeVar"});
    // Importing the type variable, rather than creating another with the same name, matters
    // because two type variables are distinct to a type checker even when their names match.
    m.import_from("vorn_plugin.storage.base_anonymizer_storage", {"AnonymizerMapping"});

    // One string serves as both the module name and the type variable's own name, which keeps the
    // two equal as typing expects. The result is the same as Message = TypeVar("Message") for each
    // entry.
    for (py::handle name : {"Conversation"_n, "Message"_n, "ConversationDocument"_n})
        m.bind(name, rt::call(m.lookup("TypeVar"_n), name));

    // One tuple of bases serves both enumerations. StrEnum makes each member a real string, so a
    // member can be compared with or passed as its stored text.
    py::tuple str_enum = rt::tuple_of({m.lookup("StrEnum"_n)});
    m.bind("MessageRole"_n, rt::make_enum(m, {"MessageRole", nullptr, kMessageRoleDoc}, str_enum, kMessageRoles));
    // Has to come before the storage class, whose body reads DocumentStatus.PROCESSING.value for
    // the default status of a new document. Removing or renaming that member would make the module
    // fail on import.
    m.bind("DocumentStatus"_n,
           rt::make_enum(m, {"DocumentStatus", nullptr, kDocumentStatusDoc}, str_enum, kDocumentStates));
    // Made last, since its body depends on the names bound above. With ABC as base, a subclass can
    // be instantiated only once it has overridden the abstract operations, including those it has
    // no use for.
    m.bind("BaseChatHistoryStorage"_n, rt::make_class(m, {"BaseChatHistoryStorage", nullptr, kStorageDoc},
                                                      rt::tuple_of({m.lookup("ABC"_n)}), storage_body));
}

}  // namespace vorn::bodies
