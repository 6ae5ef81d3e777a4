"""The example host application: start-up, plugin life cycle and requests, end to end."""

import os
import re
import subprocess
import sys

import pytest

from conftest import HOST, ROOT, python_path

EXAMPLE = ROOT / "examples" / "chatbot_host.py"


def run_example(cwd, *args, returncode=0):
    # Only the extension under test on the path: the example puts host/ there itself.
    path = [os.path.abspath(p) for p in python_path().split(os.pathsep) if p != str(HOST)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    result = subprocess.run(
        [sys.executable, str(EXAMPLE), *args], capture_output=True, text=True, env=env, cwd=cwd, timeout=300
    )
    assert result.returncode == returncode, result.stderr
    return result


@pytest.mark.parametrize(
    "content, reason",
    [
        (None, "No such file or directory"),
        ("{not json", "Expecting property name"),
        ('{"chatbots": {}}', "no entry 'user_chatbots'"),
        ('{"chatbots": {}, "user_chatbots": {"alice": "general"}}', "validation error for AppConfig"),
    ],
    ids=["missing", "not JSON", "no user_chatbots", "invalid"],
)
def test_example_reports_an_unusable_configuration(tmp_path, content, reason):
    config = tmp_path / "config.json"
    if content is not None:
        config.write_text(content, encoding="utf-8")
    result = run_example(tmp_path, str(config), returncode=2)
    assert result.stdout == ""
    assert f"chatbot_host: cannot use the configuration {config}: " in result.stderr
    assert reason in result.stderr and "Traceback" not in result.stderr


def tables(stdout):
    """Each table's rows, keyed by its title, every row split into its cells."""
    found, title = {}, None
    for line in stdout.splitlines():
        if line and not line.startswith(" "):
            title = line
            found[title] = []
        elif line.strip() and title is not None and not set(line.strip()) <= {"-", " "}:
            found[title].append(re.split(r"\s{2,}", line.strip()))
    return found


def test_example_builds_serves_and_reports(tmp_path):
    result = run_example(cwd=tmp_path)
    out = tables(result.stdout)

    assert "Configuration chatbot_host.json: 5 chatbots, 3 users" in out
    assert out["Pipeline builder plugins"] == [
        ["plugin", "name", "version", "preset", "search types", "services"],
        ["StandardRagPlugin", "standard-rag", "1.2.0", "StandardRagPreset", "normal, smart",
         "AppConfig, InMemoryChatHistoryStorage"],
        ["AgenticSearchPlugin", "agentic-search", "0.9.0", "AgenticSearchPreset", "web",
         "AppConfig, InMemoryChatHistoryStorage"],
    ]
    assert out["Pipelines built"][1:] == [
        ["general-assistant", "openai/gpt-4o", "OPENAI_API_KEY", "standard-rag", "answer, rewrite"],
        ["general-assistant", "anthropic/claude-3-5-sonnet-latest", "ANTHROPIC_API_KEY", "standard-rag",
         "answer, rewrite"],
        ["general-assistant", "routable/__default__", "-", "standard-rag", "answer, rewrite"],
        ["support-desk", "azure-openai/gpt-4o-mini", "AZURE_OPENAI_API_KEY", "standard-rag", "support"],
        ["support-desk", "tgi http://tgi.internal:8080/", "TGI_API_KEY", "standard-rag", "support"],
        ["research-agent", "vllm llama-3.1-8b-instruct @ http://vllm.internal:8000/v1", "VLLM_API_KEY",
         "agentic-search", "-"],
        ["research-agent", "deepinfra/deepseek-ai/DeepSeek-R1", "DEEPINFRA_API_KEY", "agentic-search", "-"],
        ["research-agent", "google/gemini-2.0-flash-latest", "GOOGLE_VERTEX_CREDENTIAL_PATH", "agentic-search", "-"],
    ]
    assert out["Chatbot settings"][1:] == [
        ["general-assistant", "standard-rag", "standard-rag 1.2.0", "False", "10485760", "{'top_k': 6}"],
        ["support-desk", "standard-rag", "standard-rag 1.2.0", "True", "None", "{'top_k': 4, 'temperature': 0.2}"],
        ["research-agent", "agentic-search", "agentic-search 0.9.0", "True", "2097152", "{'max_steps': 3}"],
        ["drafts", "agentic-search", "-", "False", "None", "{'max_steps': 1}"],
        ["legacy-faq", "-", "-", "not configured", "not configured", "-"],
    ]
    assert out["Tool plugins"][1:] == [
        ["WebSearchTool", "web_search", "0.3.1", "search_tools", "Search the web for recent information on a topic."]
    ]
    assert [row[3] for row in out["Requests"][1:]] == [
        "answered by standard-rag",
        "answered by standard-rag",
        "answered by agentic-search with Tavrune documents",
        "answered by standard-rag with Tavrune documents",
        "refused: attachment of 3000000 bytes, limit 2097152",
        "no pipeline for openai/gpt-4o",
        "no pipeline for openai/gpt-4o",
        "not served: Pipeline configuration for chatbot `legacy-faq` not found",
        "refused: not one of the user's chatbots",
        'invalid model: Could not match model name "gpt-5" for provider "openai"',
    ]
    assert out["Answers"] == [
        ["#1 anthropic/claude-3-5-sonnet: answer to 'What is the refund policy?' (top_k=6, 0 earlier messages)"],
        ["#2 openai/gpt-4o: answer to 'And for digital goods?' (top_k=6, 2 earlier messages)"],
        ["#3 vllm/llama-3.1-8b-instruct: Perovskite tandem cells passed 30% efficiency in field tests. "
         "[web_search, max_steps=3]"],
        ["#4 tgi/http://tgi.internal:8080/: answer to 'My printer is offline' (top_k=4, 0 earlier messages)"],
    ]
    assert out["Chat history"][1:] == [
        ["conv-1", "alice", "general-assistant", "4", "USER AI USER AI"],
        ["conv-2", "alice", "research-agent", "2", "USER AI"],
        ["conv-3", "bob", "support-desk", "2", "USER AI"],
    ]

    logs = result.stderr.splitlines()
    assert "log WARNING vorn_plugin.pipeline.pipeline_handler: Pipeline config not found for chatbot `legacy-faq`" in logs
    stored = [line for line in logs if "Storing pipeline config" in line]
    assert [line.rsplit("`", 2)[1] for line in stored] == ["general-assistant", "support-desk", "research-agent", "drafts"]
    assert "log INFO vorn: Marked tool class WebSearchTool as plugin with version 0.3.1" in logs
