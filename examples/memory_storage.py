"""Chat history kept in process memory: the host's BaseChatHistoryStorage."""

from __future__ import annotations

import itertools
from dataclasses import dataclass, field, replace
from datetime import datetime, timezone
from typing import Any

from vorn_plugin.storage.base_chat_history_storage import BaseChatHistoryStorage, DocumentStatus, MessageRole


@dataclass
class Conversation:
    id: str
    user_id: str
    chatbot_id: str
    title: str
    created_at: datetime


@dataclass
class Message:
    id: str
    conversation_id: str
    user_id: str
    role: MessageRole
    content: str
    parent_id: str | None = None
    source: str | None = None
    attachments: dict[str, Any] | None = None
    metadata: dict[str, Any] = field(default_factory=dict)
    feedback: list[str] = field(default_factory=list)
    created_at: datetime = field(default_factory=lambda: datetime.now(timezone.utc))


@dataclass
class ConversationDocument:
    id: str
    conversation_id: str
    status: DocumentStatus
    file_hash: str
    number_of_chunks: int = 0
    message: str | None = None
    object_key: str | None = None


def _mapping_pair(mapping: Any) -> tuple[str, str]:
    """(anonymized value, original value) of one anonymizer mapping record or dict."""
    if isinstance(mapping, dict):
        return mapping["anonymized_value"], mapping["pii_value"]
    return mapping.anonymized_value, mapping.pii_value


class InMemoryChatHistoryStorage(BaseChatHistoryStorage):
    """Conversations, messages and documents in dictionaries; identifiers are counters."""

    def __init__(self) -> None:
        self._ids: dict[str, itertools.count] = {}
        self.conversations: dict[str, Conversation] = {}
        self.messages: dict[str, Message] = {}
        self.documents: dict[str, ConversationDocument] = {}

    def _new_id(self, kind: str) -> str:
        return f"{kind}-{next(self._ids.setdefault(kind, itertools.count(1)))}"

    def _owned(self, user_id: str, conversation_id: str) -> Conversation:
        conversation = self.conversations.get(conversation_id)
        if conversation is None or conversation.user_id != user_id:
            raise KeyError(conversation_id)
        return conversation

    # Conversations

    def create_conversation(self, user_id: str, conversation_title: str, chatbot_id: str, **kwargs: Any) -> Conversation:
        conversation = Conversation(
            self._new_id("conv"), user_id, chatbot_id, conversation_title, datetime.now(timezone.utc)
        )
        self.conversations[conversation.id] = conversation
        return conversation

    def get_conversation(self, user_id: str, conversation_id: str, **kwargs: Any) -> Conversation | None:
        conversation = self.conversations.get(conversation_id)
        return conversation if conversation is not None and conversation.user_id == user_id else None

    def get_conversations(
        self,
        user_id: str,
        query: str = "",
        chatbot_ids: list[str] | None = None,
        cursor: str | None = None,
        limit: int | None = None,
        **kwargs: Any,
    ) -> list[Conversation]:
        found = [
            c
            for c in self.conversations.values()
            if c.user_id == user_id
            and query.lower() in c.title.lower()
            and (chatbot_ids is None or c.chatbot_id in chatbot_ids)
        ]
        if cursor is not None:
            ids = [c.id for c in found]
            found = found[ids.index(cursor) + 1 :] if cursor in ids else []
        return found[:limit] if limit is not None else found

    def rename_conversation(self, user_id: str, conversation_id: str, new_title: str, **kwargs: Any) -> Conversation:
        conversation = self._owned(user_id, conversation_id)
        conversation.title = new_title
        return conversation

    def delete_conversation(self, user_id: str, conversation_id: str, **kwargs: Any) -> None:
        self._owned(user_id, conversation_id)
        del self.conversations[conversation_id]
        for message_id in [m.id for m in self.messages.values() if m.conversation_id == conversation_id]:
            del self.messages[message_id]

    def delete_conversations(self, user_id: str, chatbot_id: str, **kwargs: Any) -> None:
        for conversation in list(self.conversations.values()):
            if conversation.user_id == user_id and conversation.chatbot_id == chatbot_id:
                self.delete_conversation(user_id, conversation.id)

    # Messages

    def _add(self, role: MessageRole, message: str, user_id: str, conversation_id: str, parent_id, source, **extra) -> Message:
        self._owned(user_id, conversation_id)
        record = Message(self._new_id("msg"), conversation_id, user_id, role, message, parent_id, source, **extra)
        self.messages[record.id] = record
        return record

    def add_user_message(
        self,
        message: str,
        user_id: str,
        conversation_id: str,
        parent_id: str | None = None,
        source: str | None = None,
        **kwargs: Any,
    ) -> Message:
        return self._add(MessageRole.USER, message, user_id, conversation_id, parent_id, source)

    def add_ai_message(
        self,
        message: str,
        user_id: str,
        conversation_id: str,
        parent_id: str | None = None,
        source: str | None = None,
        **kwargs: Any,
    ) -> Message:
        return self._add(MessageRole.AI, message, user_id, conversation_id, parent_id, source)

    def save_message(
        self,
        user_id: str,
        conversation_id: str,
        message_list: list[Any],
        attachments: dict[str, Any] | None,
        **kwargs: Any,
    ) -> list[Message]:
        saved = []
        for item in message_list:
            role = MessageRole(item.get("role", MessageRole.USER))
            saved.append(
                self._add(role, item["content"], user_id, conversation_id, item.get("parent_id"), item.get("source"),
                          attachments=attachments)
            )
        return saved

    def get_message_by_id(self, message_id: str, **kwargs: Any) -> Message:
        return self.messages[message_id]

    def get_messages_by_ids(self, message_ids: list[str], **kwargs: Any) -> list[Message]:
        return [self.messages[i] for i in message_ids if i in self.messages]

    def get_messages(
        self,
        user_id: str,
        conversation_id: str,
        limit: int | None = None,
        max_timestamp: datetime | None = None,
        **kwargs: Any,
    ) -> list[Message]:
        found = [
            m
            for m in self.messages.values()
            if m.conversation_id == conversation_id
            and m.user_id == user_id
            and (max_timestamp is None or m.created_at <= max_timestamp)
        ]
        return found[-limit:] if limit else found

    def update_message_metadata(self, message_id: str, metadata_: dict[str, Any], **kwargs: Any) -> Message:
        message = self.messages[message_id]
        message.metadata.update(metadata_)
        return message

    def delete_messages(self, user_id: str, message_ids: list[str], chatbot_ids: list[str], **kwargs: Any) -> None:
        for message_id in message_ids:
            message = self.messages.get(message_id)
            if message is None or message.user_id != user_id:
                continue
            if self.conversations[message.conversation_id].chatbot_id in chatbot_ids:
                del self.messages[message_id]

    # Conversation documents

    def create_conversation_document(
        self, conversation_id: str, status: str = DocumentStatus.PROCESSING.value, file_hash: str = "", **kwargs: Any
    ) -> ConversationDocument:
        document = ConversationDocument(self._new_id("doc"), conversation_id, DocumentStatus(status), file_hash)
        self.documents[document.id] = document
        return document

    def get_conversation_document(self, document_id: str, **kwargs: Any) -> ConversationDocument:
        return self.documents[document_id]

    def update_conversation_document(
        self,
        document_id: str,
        status: str,
        number_of_chunks: int,
        message: str | None,
        object_key: str | None,
        **kwargs: Any,
    ) -> ConversationDocument:
        document = self.documents[document_id]
        document.status = DocumentStatus(status)
        document.number_of_chunks = number_of_chunks
        document.message = message
        document.object_key = object_key
        return document

    # Feedback and de-anonymisation

    def save_feedback(self, user_id: str, message_id: str, feedback: str, **kwargs: Any) -> None:
        message = self.messages[message_id]
        if message.user_id == user_id:
            message.feedback.append(feedback)

    def get_deanonymized_message(
        self,
        user_id: str,
        conversation_id: str,
        message_id: str,
        is_anonymized: bool,
        mappings: list[Any],
        **kwargs: Any,
    ) -> Message:
        message = self.messages[message_id]
        if message.user_id != user_id or message.conversation_id != conversation_id:
            raise KeyError(message_id)
        return self.get_deanonymized_messages([message], is_anonymized, mappings)[0]

    def get_deanonymized_messages(
        self, messages: list[Message], is_anonymized: bool, mappings: list[Any] | None = None, **kwargs: Any
    ) -> list[Message]:
        if not is_anonymized or not mappings:
            return list(messages)
        result = []
        for message in messages:
            content = message.content
            for anonymized, original in map(_mapping_pair, mappings):
                content = content.replace(anonymized, original)
            result.append(replace(message, content=content))
        return result
