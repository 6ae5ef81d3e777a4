"""vorn_plugin.storage: the chat history and anonymizer storage contracts."""

import inspect
import pickle
import types
import typing
from abc import ABC, ABCMeta
from datetime import datetime
from enum import StrEnum
from typing import Any

import pytest
import typing_extensions

from vorn_plugin.storage import base_anonymizer_storage as anonymizer
from vorn_plugin.storage import base_chat_history_storage as chat
from vorn_plugin.storage.base_anonymizer_storage import AnonymizerMapping, BaseAnonymizerStorage, MappingDataType
from vorn_plugin.storage.base_chat_history_storage import (
    BaseChatHistoryStorage,
    Conversation,
    ConversationDocument,
    DocumentStatus,
    Message,
    MessageRole,
)

REQUIRED = inspect.Parameter.empty

# operation: (parameters after self as (name, annotation[, default]), result annotation, summary line)
CHAT_OPERATIONS = {
    "create_conversation": (
        [("user_id", str), ("conversation_title", str), ("chatbot_id", str)],
        Conversation,
        "Create a new conversation.",
    ),
    "get_conversation": (
        [("user_id", str), ("conversation_id", str)],
        Conversation | None,
        "Retrieve a specific conversation by its ID.",
    ),
    "get_conversations": (
        [
            ("user_id", str),
            ("query", str, ""),
            ("chatbot_ids", list[str] | None, None),
            ("cursor", str | None, None),
            ("limit", int | None, None),
        ],
        list[Conversation],
        "Retrieve a list of conversations for a user.",
    ),
    "rename_conversation": (
        [("user_id", str), ("conversation_id", str), ("new_title", str)],
        Conversation,
        "Rename an existing conversation.",
    ),
    "delete_conversation": ([("user_id", str), ("conversation_id", str)], None, "Delete a conversation by its ID."),
    "delete_conversations": (
        [("user_id", str), ("chatbot_id", str)],
        None,
        "Delete all conversations associated with a chatbot.",
    ),
    "add_user_message": (
        [
            ("message", str),
            ("user_id", str),
            ("conversation_id", str),
            ("parent_id", str | None, None),
            ("source", str | None, None),
        ],
        Message,
        "Add a user message to a conversation.",
    ),
    "add_ai_message": (
        [
            ("message", str),
            ("user_id", str),
            ("conversation_id", str),
            ("parent_id", str | None, None),
            ("source", str | None, None),
        ],
        Message,
        "Add an AI message to a conversation.",
    ),
    "save_message": (
        [
            ("user_id", str),
            ("conversation_id", str),
            ("message_list", list[Any]),
            ("attachments", dict[str, Any] | None),
        ],
        list[Message],
        "Save a list of messages to a conversation.",
    ),
    "get_message_by_id": ([("message_id", str)], Message, "Retrieve a specific message by its ID."),
    "get_messages_by_ids": ([("message_ids", list[str])], list[Message], "Retrieve messages by their IDs."),
    "get_messages": (
        [
            ("user_id", str),
            ("conversation_id", str),
            ("limit", int | None, None),
            ("max_timestamp", datetime | None, None),
        ],
        list[Message],
        "Retrieve messages from a conversation.",
    ),
    "update_message_metadata": (
        [("message_id", str), ("metadata_", dict[str, Any])],
        Message,
        "Update the metadata of a message.",
    ),
    "delete_messages": (
        [("user_id", str), ("message_ids", list[str]), ("chatbot_ids", list[str])],
        None,
        "Delete messages by their IDs.",
    ),
    "create_conversation_document": (
        [("conversation_id", str), ("status", str, "processing"), ("file_hash", str, "")],
        ConversationDocument,
        "Create a new conversation document.",
    ),
    "get_conversation_document": (
        [("document_id", str)],
        ConversationDocument,
        "Retrieve a conversation document by its ID.",
    ),
    "update_conversation_document": (
        [
            ("document_id", str),
            ("status", str),
            ("number_of_chunks", int),
            ("message", str | None),
            ("object_key", str | None),
        ],
        ConversationDocument,
        "Update a conversation document.",
    ),
    "save_feedback": ([("user_id", str), ("message_id", str), ("feedback", str)], None, "Save feedback for a message."),
    "get_deanonymized_message": (
        [
            ("user_id", str),
            ("conversation_id", str),
            ("message_id", str),
            ("is_anonymized", bool),
            ("mappings", list[AnonymizerMapping]),
        ],
        Message,
        "Retrieve a deanonymized message.",
    ),
    "get_deanonymized_messages": (
        [("messages", list[Message]), ("is_anonymized", bool), ("mappings", list[AnonymizerMapping] | None, None)],
        list[Message],
        "Retrieve a list of deanonymized messages.",
    ),
}

ANONYMIZER_OPERATIONS = {
    "get_mappings_by_conversation_id": (
        [("conversation_id", str)],
        list[AnonymizerMapping],
        "Retrieve anonymizer mappings by conversation ID.",
    ),
    "create_mapping": (
        [("conversation_id", str), ("pii_type", str), ("anonymized_value", str), ("pii_value", str)],
        AnonymizerMapping,
        "Create a new anonymizer mapping.",
    ),
    "update_mapping": (
        [("conversation_id", str), ("is_anonymized", bool), ("mapping_data_type", MappingDataType)],
        None,
        "Update the mappings for a specific conversation with new anonymizer mappings.",
    ),
}

CONTRACTS = [
    (BaseChatHistoryStorage, CHAT_OPERATIONS, True),
    (BaseAnonymizerStorage, ANONYMIZER_OPERATIONS, False),
]
OPERATIONS = [
    pytest.param(cls, name, *table[name], kwargs, id=f"{cls.__name__}.{name}")
    for cls, table, kwargs in CONTRACTS
    for name in table
]


def default_of(param):
    return param[2] if len(param) == 3 else REQUIRED


def placeholders(params):
    """Positional values for the required parameters of an operation."""
    return [f"<{p[0]}>" for p in params if default_of(p) is REQUIRED]


def expected_signature(params, result, kwargs):
    parameters = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    for p in params:
        parameters.append(
            inspect.Parameter(p[0], inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default_of(p), annotation=p[1])
        )
    if kwargs:
        parameters.append(inspect.Parameter("kwargs", inspect.Parameter.VAR_KEYWORD, annotation=Any))
    return inspect.Signature(parameters, return_annotation=result)


@pytest.mark.parametrize("cls, name, params, result, summary, kwargs", OPERATIONS)
def test_operation_signature_and_attributes(cls, name, params, result, summary, kwargs):
    function = vars(cls)[name]
    assert inspect.isfunction(function)
    assert not inspect.iscoroutinefunction(function) and not inspect.isgeneratorfunction(function)
    assert function.__isabstractmethod__ is True
    assert inspect.signature(function) == expected_signature(params, result, kwargs)
    defaults = tuple(default_of(p) for p in params if default_of(p) is not REQUIRED)
    assert function.__defaults__ == (defaults or None)
    assert function.__kwdefaults__ is None
    annotations = [(p[0], p[1]) for p in params] + ([("kwargs", Any)] if kwargs else []) + [("return", result)]
    assert list(function.__annotations__.items()) == annotations
    assert function.__name__ == name
    assert function.__qualname__ == f"{cls.__name__}.{name}"
    assert function.__module__ == cls.__module__
    assert function.__globals__ is vars(inspect.getmodule(cls))
    assert function.__doc__.splitlines()[0] == summary


def type_text(annotation):
    """How a docstring writes an annotation's type."""
    if annotation is None or annotation is type(None):
        return "None"
    if annotation is Any:
        return "Any"
    if isinstance(annotation, (typing.TypeVar, type)) and not isinstance(annotation, types.GenericAlias):
        return annotation.__name__
    if isinstance(annotation, types.GenericAlias):
        return f"{annotation.__origin__.__name__}[{', '.join(map(type_text, annotation.__args__))}]"
    return " | ".join(map(type_text, typing.get_args(annotation)))


@pytest.mark.parametrize("cls, name, params, result, summary, kwargs", OPERATIONS)
def test_operation_docstring_layout(cls, name, params, result, summary, kwargs):
    lines = vars(cls)[name].__doc__.rstrip("\n").split("\n")
    assert lines[1:3] == ["", "Args:"]
    end = lines.index("", 3)
    entries = lines[3:end]
    assert len(entries) == len(params) + kwargs
    for entry, p in zip(entries, params):
        optional = default_of(p) is not REQUIRED
        assert entry.startswith(f"    {p[0]} ({type_text(p[1])}{', optional' if optional else ''}): ")
        assert ("Defaults to" in entry) is optional
    if kwargs:
        assert entries[-1] == "    kwargs (Any): Additional arguments."
    assert lines[end + 1 :][0] == "Returns:"
    returns = lines[end + 2 :]
    assert len(returns) == 1
    if result is None:
        assert returns == ["    None"]
    else:
        assert returns[0].startswith(f"    {type_text(result)}: ")
    assert "Raises:" not in lines


@pytest.mark.parametrize("cls, name, params, result, summary, kwargs", OPERATIONS)
def test_base_operation_returns_none(cls, name, params, result, summary, kwargs):
    implementation = type("Impl", (cls,), dict.fromkeys(cls.__abstractmethods__, lambda self, *a, **k: "impl"))()
    operation = getattr(super(type(implementation), implementation), name)
    assert operation(*placeholders(params)) is None
    everything = {p[0]: f"<{p[0]}>" for p in params}
    assert operation(**everything) is None
    if kwargs:
        assert operation(*placeholders(params), extra=1, another=None) is None
    else:
        with pytest.raises(TypeError, match="unexpected keyword argument 'extra'"):
            operation(*placeholders(params), extra=1)


@pytest.mark.parametrize("cls, name, params, result, summary, kwargs", OPERATIONS)
def test_missing_arguments_raise_the_interpreters_type_error(cls, name, params, result, summary, kwargs):
    implementation = type("Impl", (cls,), dict.fromkeys(cls.__abstractmethods__, lambda self: None))()
    required = placeholders(params)
    with pytest.raises(TypeError, match="missing 1 required positional argument: '" + params[len(required) - 1][0]):
        getattr(cls, name)(implementation, *required[:-1])
    with pytest.raises(TypeError, match="positional argument"):
        getattr(cls, name)(implementation, *required, *[None] * (len(params) - len(required) + 1))


def test_super_call_from_an_override():
    class Storage(BaseChatHistoryStorage):
        pass

    for operation in CHAT_OPERATIONS:
        setattr(Storage, operation, lambda self, *args, **kwargs: None)

    class Messages(Storage):
        def get_messages(self, user_id, conversation_id, limit=None, max_timestamp=None, **kwargs):
            return ("override", super().get_messages(user_id, conversation_id, limit, max_timestamp, **kwargs))

    assert Messages().get_messages("u", "c") == ("override", None)
    assert Messages().get_messages("u", "c", page=2, order="desc") == ("override", None)

    class Mappings(BaseAnonymizerStorage):
        def get_mappings_by_conversation_id(self, conversation_id):
            return [super().get_mappings_by_conversation_id(conversation_id)]

        def create_mapping(self, conversation_id, pii_type, anonymized_value, pii_value):
            return super().create_mapping(conversation_id, pii_type, anonymized_value, pii_value)

        def update_mapping(self, conversation_id, is_anonymized, mapping_data_type):
            return super().update_mapping(conversation_id, is_anonymized, mapping_data_type)

    mappings = Mappings()
    assert mappings.get_mappings_by_conversation_id("c") == [None]
    assert mappings.create_mapping("c", "PERSON", "<PERSON_1>", "Ada") is None
    assert mappings.update_mapping("c", True, {"<PERSON_1>": "Ada"}) is None


@pytest.mark.parametrize("cls, table, kwargs", CONTRACTS)
def test_contract_class(cls, table, kwargs):
    assert cls.__bases__ == (ABC,)
    assert type(cls) is ABCMeta
    assert cls.__abstractmethods__ == frozenset(table)
    assert [name for name in vars(cls) if not name.startswith("_")] == list(table)
    assert cls.__qualname__ == cls.__name__
    with pytest.raises(TypeError, match="abstract"):
        cls()


@pytest.mark.parametrize("cls, table, kwargs", CONTRACTS)
@pytest.mark.parametrize("omitted", [0, -1])
def test_incomplete_and_complete_implementations(cls, table, kwargs, omitted):
    names = list(table)
    missing = names[omitted]
    incomplete = type("Incomplete", (cls,), {n: (lambda self, *a, **k: None) for n in names if n != missing})
    with pytest.raises(TypeError) as info:
        incomplete()
    assert missing in str(info.value)
    assert incomplete.__abstractmethods__ == frozenset({missing})

    completed = type("Completed", (incomplete,), {missing: lambda self, *a, **k: None})
    assert completed.__abstractmethods__ == frozenset()
    assert isinstance(completed(), cls)


def test_documented_storage_docstrings():
    assert BaseChatHistoryStorage.__doc__ == (
        "Interface for chat history storage that defines methods for managing chat conversations and messages."
    )
    assert BaseAnonymizerStorage.__doc__ == (
        "Interface for anonymizer storage that defines methods for managing anonymizer mappings."
    )
    assert MessageRole.__doc__ == "Enum for Message Type."
    assert DocumentStatus.__doc__ == "Enum for ConversationDocument Status."


@pytest.mark.parametrize(
    "module, names, summary",
    [
        (
            chat,
            [
                "ABC",
                "abstractmethod",
                "datetime",
                "StrEnum",
                "Any",
                "TypeVar",
                "AnonymizerMapping",
                "Conversation",
                "Message",
                "ConversationDocument",
                "MessageRole",
                "DocumentStatus",
                "BaseChatHistoryStorage",
            ],
            "Interface for Chat History Storage.",
        ),
        (
            anonymizer,
            ["ABC", "abstractmethod", "TypeVar", "AnonymizerMapping", "MappingDataType", "BaseAnonymizerStorage"],
            "Interface for Anonymizer Storage.",
        ),
    ],
)
def test_module_namespace_in_order(module, names, summary):
    assert [name for name in vars(module) if not name.startswith("__")] == names
    assert not hasattr(module, "__all__")
    lines = module.__doc__.rstrip("\n").split("\n")
    assert lines[0] == summary
    assert lines[-2:] == ["References:", "    None"]
    for cls in ("BaseChatHistoryStorage", "BaseAnonymizerStorage", "MessageRole", "DocumentStatus"):
        if cls in names:
            assert getattr(module, cls).__module__ == module.__name__


def test_imported_names_are_the_library_objects():
    import abc
    import enum

    assert (chat.ABC, chat.abstractmethod, anonymizer.ABC, anonymizer.abstractmethod) == (
        abc.ABC,
        abc.abstractmethod,
        abc.ABC,
        abc.abstractmethod,
    )
    assert chat.datetime is datetime and chat.StrEnum is enum.StrEnum and chat.Any is Any
    assert chat.TypeVar is typing_extensions.TypeVar
    assert anonymizer.TypeVar is typing.TypeVar


@pytest.mark.parametrize(
    "module, name",
    [
        (chat, "Conversation"),
        (chat, "Message"),
        (chat, "ConversationDocument"),
        (anonymizer, "AnonymizerMapping"),
        (anonymizer, "MappingDataType"),
    ],
)
def test_type_variables(module, name):
    variable = getattr(module, name)
    assert isinstance(variable, typing.TypeVar)
    assert (variable.__name__, variable.__bound__, variable.__constraints__) == (name, None, ())
    assert not variable.__covariant__ and not variable.__contravariant__
    assert variable.__module__ == module.__name__
    assert pickle.loads(pickle.dumps(variable)) is variable


def test_anonymizer_mapping_is_shared():
    assert chat.AnonymizerMapping is anonymizer.AnonymizerMapping
    returns = BaseChatHistoryStorage.get_deanonymized_message.__annotations__["mappings"]
    assert returns.__args__[0] is anonymizer.AnonymizerMapping


@pytest.mark.parametrize(
    "enum, members",
    [
        (MessageRole, [("USER", "USER"), ("AI", "AI")]),
        (DocumentStatus, [("PROCESSING", "processing"), ("DONE", "done"), ("FAILED", "failed")]),
    ],
)
def test_enumerations_by_value_and_name(enum, members):
    assert issubclass(enum, StrEnum)
    assert [(member.name, member.value) for member in enum] == members
    for name, value in members:
        member = enum[name]
        assert enum(value) is member and getattr(enum, name) is member
        assert isinstance(member, str) and member == value and str(member) == value and hash(member) == hash(value)
    assert [name for name in vars(enum) if not name.startswith("_")] == [name for name, _ in members]


@pytest.mark.parametrize("enum, value", [(MessageRole, "user"), (MessageRole, "ai"), (DocumentStatus, "DONE")])
def test_enumerations_reject_other_values(enum, value):
    with pytest.raises(ValueError):
        enum(value)


def test_create_conversation_document_default_is_the_plain_value():
    status, file_hash = BaseChatHistoryStorage.create_conversation_document.__defaults__
    assert type(status) is str and status == DocumentStatus.PROCESSING and status == "processing"
    assert file_hash == ""


def test_import_order_and_package_contents(fresh):
    out = fresh(
        """
import sys
def loaded():
    return sorted(n for n in sys.modules if n.startswith("vorn_plugin"))
import vorn_plugin.storage as storage
print(loaded(), [n for n in vars(storage) if not n.startswith("__")])
print(storage.__doc__)
import vorn_plugin.storage.base_chat_history_storage
print(loaded())
"""
    )
    assert out.splitlines() == [
        "['vorn_plugin', 'vorn_plugin.storage'] []",
        "Module for vorn_plugin storage interface.",
        "['vorn_plugin', 'vorn_plugin.storage', 'vorn_plugin.storage.base_anonymizer_storage', "
        "'vorn_plugin.storage.base_chat_history_storage']",
    ]


def test_anonymizer_module_alone(fresh):
    out = fresh(
        """
import sys
import vorn_plugin.storage.base_anonymizer_storage
print(sorted(n for n in sys.modules if n.startswith("vorn_plugin")))
"""
    )
    assert out.strip() == "['vorn_plugin', 'vorn_plugin.storage', 'vorn_plugin.storage.base_anonymizer_storage']"

