"""The hot paths, each beside the baseline it is measured against.

A case is a pair of statements (or of self-timing workloads) made from the
package's objects; `key` names it on the command line (--only, profile.sh).
Each factory checks that the path and its baseline give the same result
before anything is timed.
"""

from __future__ import annotations

import base64
from dataclasses import dataclass
from typing import Any, Callable

import fixtures as fx
from timing import Statement, timed


@dataclass
class Pair:
    """A path and its baseline, as statements over the same names."""

    case: Statement
    base: Statement


@dataclass
class Blocks:
    """A path and its baseline, as workloads that time themselves (one sample per call)."""

    case: Callable[[], float]
    base: Callable[[], float]
    # The two workloads without timing, for profilers and instruction counts.
    run_case: Callable[[], Any]
    run_base: Callable[[], Any]


@dataclass
class Case:
    key: str
    path: str  # the path, as the table shows it
    baseline: str  # its baseline, as the table shows it
    target: float | None  # None: a reference row without a target
    unit: str  # "ns" per call, or "ns/pipeline"
    make: Callable[[], Pair | Blocks]
    target_ir: bool = False  # the target bounds the instruction-count ratio, not the timed one


def _models():
    from vorn_plugin.supported_models import ModelName, Provider

    return ModelName, Provider


def _check(case: Statement, base: Statement) -> Pair:
    got, want = _value(case), _value(base)
    if got != want:
        raise AssertionError(f"{case.stmt!r} gives {got!r} but its baseline {base.stmt!r} gives {want!r}")
    return Pair(case, base)


def _value(stmt: Statement) -> Any:
    return eval(stmt.stmt, {}, dict(stmt.env))  # noqa: S307


# -- from_string ---------------------------------------------------------------------------------


def _from_string(model_string: str, url_text: str | None = None) -> Callable[[], Pair]:
    def make() -> Pair:
        ModelName, Provider = _models()
        parsed = ModelName.from_string(model_string)
        case = Statement("ModelName.from_string(s)", {"ModelName": ModelName, "s": model_string})
        if url_text is None:
            base = Statement(
                "ModelName(provider=p, name=n, version=v)",
                {"ModelName": ModelName, "p": parsed.provider, "n": parsed.name, "v": parsed.version},
            )
        else:
            base = Statement(
                "ModelName(provider=p, name=n, url=u)",
                {"ModelName": ModelName, "p": parsed.provider, "n": parsed.name, "u": url_text},
            )
        return _check(case, base)

    return make


# -- str() ---------------------------------------------------------------------------------------


def _str(model_string: str, template: str, names: str) -> Callable[[], Pair]:
    """str() of a parsed name against an f-string of its parts.

    `names` are the locals the template reads: p (the provider's value), n (the
    name), v (the version), b (the base64 text, precomputed), u (the url
    object) and b64encode (base64.b64encode, for a template that encodes).
    """

    def make() -> Pair:
        ModelName, _ = _models()
        mn = ModelName.from_string(model_string)
        full = str(mn).split("/", 1)[1]
        parts = {
            "p": mn.provider.value,
            "n": mn.name,
            "v": mn.version,
            "b": full.rsplit("@", 1)[-1],
            "u": mn.url,
            "b64encode": base64.b64encode,
        }
        base = Statement(template, {name: parts[name] for name in names.split()})
        return _check(Statement("str(mn)", {"mn": mn}), base)

    return make


# -- the handler -----------------------------------------------------------------------------------

_HANDLER: Any = None


def _handler():
    """A handler over the benchmark configuration, with its 5,000 pipelines built."""
    global _HANDLER
    if _HANDLER is None:
        from vorn_plugin.pipeline.pipeline_handler import PipelineHandler

        handler = PipelineHandler(fx.make_app_config(), None)
        PipelineHandler.initialize_plugin(handler, fx.BenchPlugin())
        _HANDLER = handler
    return _HANDLER


def _get_pipeline(model_string: str) -> Callable[[], Pair]:
    def make() -> Pair:
        ModelName, _ = _models()
        handler = _handler()
        mn = ModelName.from_string(model_string)
        cid = fx.chatbot_id(fx.N_CHATBOTS // 2)
        case = Statement("handler.get_pipeline(cid, mn)", {"handler": handler, "cid": cid, "mn": mn})
        base = Statement("cache[(cid, str(mn))]", {"cache": type(handler)._pipeline_cache, "cid": cid, "mn": mn})
        return _check(case, base)

    return make


def _query(method: str) -> Callable[[], Pair]:
    def make() -> Pair:
        handler = _handler()
        cid = fx.chatbot_id(fx.N_CHATBOTS // 2)
        case = Statement(f"handler.{method}(cid)", {"handler": handler, "cid": cid})
        base = Statement("configs[cid].pipeline_config", {"configs": type(handler)._chatbot_configs, "cid": cid})
        case_value = _value(case)
        # Only the pipeline configuration itself is comparable; the other
        # queries read one entry of it.
        if method == "get_pipeline_config" and case_value is not _value(base):
            raise AssertionError("get_pipeline_config does not return the stored mapping")
        return Pair(case, base)

    return make


def _construction() -> Blocks:
    from vorn_plugin.pipeline.pipeline_handler import PipelineHandler

    ModelName, _ = _models()
    app_config = fx.make_app_config()
    strings = fx.all_model_strings()
    count = len(strings)

    def run_case() -> None:
        handler = PipelineHandler(app_config, None)
        PipelineHandler.initialize_plugin(handler, fx.BenchPlugin())

    def run_base() -> None:
        for s in strings:
            ModelName.from_string(s)

    run_case()
    if len(PipelineHandler._pipeline_cache) < count:
        raise AssertionError(f"expected {count} pipelines, the cache holds {len(PipelineHandler._pipeline_cache)}")
    return Blocks(lambda: timed(run_case) / count, lambda: timed(run_base) / count, run_case, run_base)


# -- Python references ---------------------------------------------------------------------------


def _reference(stmt: str, model_string: str) -> Callable[[], Pair]:
    """The native path against the same statement on the Python mirror (bench/baseline_models.py)."""

    def make() -> Pair:
        import baseline_models

        ModelName, _ = _models()
        mirror = baseline_models.ModelName
        if stmt.startswith("str"):
            case = Statement(stmt, {"mn": ModelName.from_string(model_string)})
            base = Statement(stmt, {"mn": mirror.from_string(model_string)})
        else:
            case = Statement(stmt, {"ModelName": ModelName, "s": model_string})
            base = Statement(stmt, {"ModelName": mirror, "s": model_string})
        if str(_value(case)) != str(_value(base)):
            raise AssertionError(f"{stmt!r} differs between the package and the Python mirror")
        return Pair(case, base)

    return make


# One raise and one catch per iteration, the same text on both sides.
_CAUGHT = "try:\n    ModelName.from_string(s)\nexcept ValueError:\n    pass"


def _raised(model_name_class, model_string: str) -> BaseException:
    try:
        model_name_class.from_string(model_string)
    except BaseException as exc:  # noqa: BLE001
        return exc
    raise AssertionError(f"from_string({model_string!r}) does not fail")


def _failure(model_string: str) -> Callable[[], Pair]:
    """A failing from_string, native against the Python mirror, with the ValueError caught.

    Both sides must raise the same exception type with the same message and a
    cause of the same type.
    """

    def make() -> Pair:
        import baseline_models

        ModelName, _ = _models()
        mirror = baseline_models.ModelName
        got, want = _raised(ModelName, model_string), _raised(mirror, model_string)
        if not isinstance(want, ValueError):
            raise AssertionError(f"the Python mirror raises {type(want).__name__} for {model_string!r}")
        facts = [(type(exc), str(exc), type(exc.__cause__)) for exc in (got, want)]
        if facts[0] != facts[1]:
            raise AssertionError(
                f"from_string({model_string!r}) raises {facts[0]!r} but the Python mirror raises {facts[1]!r}"
            )
        return Pair(
            Statement(_CAUGHT, {"ModelName": ModelName, "s": model_string}),
            Statement(_CAUGHT, {"ModelName": mirror, "s": model_string}),
        )

    return make


# What any faithful failing parse runs whatever its own code costs: the
# statement's lookup of `from_string` (through pydantic's metaclass hook), the
# library call that fails, with the message made of its error where the parse
# quotes it, and the two chained errors raised and caught. Against the Python
# mirror's whole failing parse, the ratio is the lowest a parse that calls the
# same library can reach.
_FLOOR = """\
ModelName.from_string
try:
    try:
        {call}
    except Exception as err:
        raise ValueError({message}) from err
except ValueError:
    pass"""
_FLOOR_CALLS = {  # the failing call, the message raised from its error
    fx.FAIL_NO_SLASH: ("raise ValueError('not enough values to unpack (expected 2, got 1)')",
                       "\"Invalid format. Expected 'provider/model-name[-version]'\""),
    fx.FAIL_PROVIDER: ("Provider(p)", "f\"Invalid provider '{p}'\""),
    fx.FAIL_BASE64: ("b64decode(m).decode()", "f\"Invalid base64-encoded URL: {err}\""),
    fx.FAIL_URL: ("HttpUrl(b64decode(m).decode())", "f\"Invalid base64-encoded URL: {err}\""),
}


def _failure_floor(model_string: str) -> Callable[[], Pair]:
    def make() -> Pair:
        import baseline_models

        mirror = baseline_models.ModelName
        provider, model = model_string.split("/", 1) if "/" in model_string else (model_string, "")
        env = {"ModelName": mirror, "Provider": baseline_models.Provider, "HttpUrl": baseline_models.HttpUrl,
               "b64decode": base64.b64decode, "p": provider, "m": model}
        call, message = _FLOOR_CALLS[model_string]
        floor = Statement(_FLOOR.format(call=call, message=message), env)
        exec(floor.stmt, {}, dict(floor.env))  # noqa: S102 - the floor must raise and catch, nothing else
        return Pair(floor, Statement(_CAUGHT, {"ModelName": mirror, "s": model_string}))

    return make


_PY_HANDLER: Any = None


def _python_handler():
    """The Python mirror of the handler (bench/python_handler.py), with its pipelines built."""
    global _PY_HANDLER
    if _PY_HANDLER is None:
        from python_handler import PythonPipelineHandler

        handler = PythonPipelineHandler(fx.make_app_config(), None)
        PythonPipelineHandler.initialize_plugin(handler, fx.BenchPlugin())
        _PY_HANDLER = handler
    return _PY_HANDLER


def _python_query(call: str, model_string: str | None = None) -> Callable[[], Pair]:
    """A handler query, native against the Python mirror."""

    def make() -> Pair:
        ModelName, _ = _models()
        env = {"cid": fx.chatbot_id(fx.N_CHATBOTS // 2)}
        if model_string is not None:
            env["mn"] = ModelName.from_string(model_string)
        case = Statement(call, {"handler": _handler(), **env})
        base = Statement(call, {"handler": _python_handler(), **env})
        if _value(case) != _value(base):
            raise AssertionError(f"{call!r} differs between the package and the Python mirror")
        return Pair(case, base)

    return make


def _python_construction() -> Blocks:
    from python_handler import PythonPipelineHandler
    from vorn_plugin.pipeline.pipeline_handler import PipelineHandler

    app_config = fx.make_app_config()
    count = len(fx.all_model_strings())

    def workload(handler_class) -> Callable[[], None]:
        def run() -> None:
            handler = handler_class(app_config, None)
            handler_class.initialize_plugin(handler, fx.BenchPlugin())

        return run

    native, python = workload(PipelineHandler), workload(PythonPipelineHandler)
    native()
    python()
    if len(PythonPipelineHandler._pipeline_cache) != len(PipelineHandler._pipeline_cache):
        raise AssertionError("the Python mirror caches a different number of pipelines")
    return Blocks(lambda: timed(native) / count, lambda: timed(python) / count, native, python)


CASES: list[Case] = [
    Case("from_string.cloud", f"`from_string` `{fx.CLOUD_PLAIN}`", "`ModelName(provider, name, version)`",
         1.5, "ns", _from_string(fx.CLOUD_PLAIN)),
    Case("from_string.cloud_version", f"`from_string` `{fx.CLOUD_VERSION}`", "`ModelName(provider, name, version)`",
         1.5, "ns", _from_string(fx.CLOUD_VERSION)),
    Case("from_string.cloud_default", f"`from_string` `{fx.CLOUD_DEFAULT}`", "`ModelName(provider, name, version)`",
         1.5, "ns", _from_string(fx.CLOUD_DEFAULT)),
    Case("from_string.tgi", "`from_string` `tgi/<base64 url>`", "`ModelName(provider, name, url)`",
         1.3, "ns", _from_string(fx.TGI, fx.TGI_URL)),
    Case("from_string.vllm", "`from_string` `vllm/<name>@<base64 url>`", "`ModelName(provider, name, url)`",
         1.3, "ns", _from_string(fx.VLLM, fx.VLLM_URL)),
    Case("str.cloud", f"`str()` of `{fx.CLOUD_PLAIN}`", '`f"{p}/{n}"`',
         2.0, "ns", _str(fx.CLOUD_PLAIN, 'f"{p}/{n}"', "p n")),
    Case("str.cloud_version", f"`str()` of `{fx.CLOUD_VERSION}`", '`f"{p}/{n}-{v}"`',
         2.0, "ns", _str(fx.CLOUD_VERSION, 'f"{p}/{n}-{v}"', "p n v")),
    Case("str.tgi", "`str()` of a `tgi` name", '`f"{p}/{b}"`, b precomputed',
         2.0, "ns", _str(fx.TGI, 'f"{p}/{b}"', "p b")),
    Case("str.vllm", "`str()` of a `vllm` name", '`f"{p}/{n}@{b}"`, b precomputed',
         2.0, "ns", _str(fx.VLLM, 'f"{p}/{n}@{b}"', "p n b")),
    Case("get_pipeline.cloud", "`get_pipeline(chatbot_id, model_name)`, cloud name",
         "`cache[(cid, str(mn))]`", 1.2, "ns", _get_pipeline(fx.CHATBOT_MODELS[1])),
    Case("get_pipeline.vllm", "`get_pipeline(chatbot_id, model_name)`, vllm name",
         "`cache[(cid, str(mn))]`", 1.2, "ns", _get_pipeline(fx.VLLM)),
    Case("settings.get_pipeline_config", "`get_pipeline_config(chatbot_id)`", "`configs[cid].pipeline_config`",
         2.0, "ns", _query("get_pipeline_config")),
    Case("settings.get_use_tavrune", "`get_use_tavrune(chatbot_id)`", "`configs[cid].pipeline_config`",
         2.0, "ns", _query("get_use_tavrune")),
    Case("settings.get_max_file_size", "`get_max_file_size(chatbot_id)`", "`configs[cid].pipeline_config`",
         2.0, "ns", _query("get_max_file_size")),
    Case("handler", "handler for 1,000 chatbots + `initialize_plugin`, 5,000 pipelines",
         "the 5,000 `from_string` calls alone", 1.3, "ns/pipeline", _construction),
    # Reference rows (no target): floors that the table's baselines leave out,
    # and the native paths against the same code in Python.
    Case("floor.str_tgi", "`str()` of a `tgi` name", '`f"{p}/{b64encode(n.encode()).decode()}"`',
         None, "ns", _str(fx.TGI, 'f"{p}/{b64encode(n.encode()).decode()}"', "p n b64encode")),
    Case("floor.str_vllm", "`str()` of a `vllm` name", '`f"{p}/{n}@{b64encode(str(u).encode()).decode()}"`',
         None, "ns", _str(fx.VLLM, 'f"{p}/{n}@{b64encode(str(u).encode()).decode()}"', "p n u b64encode")),
    Case("python.from_string_cloud", f"`from_string` `{fx.CLOUD_VERSION}`", "the same in Python",
         None, "ns", _reference("ModelName.from_string(s)", fx.CLOUD_VERSION)),
    Case("python.from_string_tgi", "`from_string` `tgi/<base64 url>`", "the same in Python",
         None, "ns", _reference("ModelName.from_string(s)", fx.TGI)),
    Case("python.from_string_vllm", "`from_string` `vllm/<name>@<base64 url>`", "the same in Python",
         None, "ns", _reference("ModelName.from_string(s)", fx.VLLM)),
    Case("python.str_cloud", f"`str()` of `{fx.CLOUD_VERSION}`", "the same in Python",
         None, "ns", _reference("str(mn)", fx.CLOUD_VERSION)),
    Case("python.str_vllm", "`str()` of a `vllm` name", "the same in Python",
         None, "ns", _reference("str(mn)", fx.VLLM)),
    Case("python.get_pipeline", "`get_pipeline(chatbot_id, model_name)`, cloud name", "the same in Python",
         None, "ns", _python_query("handler.get_pipeline(cid, mn)", fx.CHATBOT_MODELS[1])),
    Case("python.get_pipeline_config", "`get_pipeline_config(chatbot_id)`", "the same in Python",
         None, "ns", _python_query("handler.get_pipeline_config(cid)")),
    Case("python.get_use_tavrune", "`get_use_tavrune(chatbot_id)`", "the same in Python",
         None, "ns", _python_query("handler.get_use_tavrune(cid)")),
    Case("python.get_max_file_size", "`get_max_file_size(chatbot_id)`", "the same in Python",
         None, "ns", _python_query("handler.get_max_file_size(cid)")),
    Case("python.handler", "handler for 1,000 chatbots + `initialize_plugin`, 5,000 pipelines",
         "the same in Python", None, "ns/pipeline", _python_construction),
    Case("floor.fail_no_slash", f'what a failing `from_string` `{fx.FAIL_NO_SLASH}` cannot skip',
         "the whole failure in Python", None, "ns", _failure_floor(fx.FAIL_NO_SLASH)),
    Case("floor.fail_provider", f"what a failing `from_string` `{fx.FAIL_PROVIDER}` cannot skip (`Provider(p)`)",
         "the whole failure in Python", None, "ns", _failure_floor(fx.FAIL_PROVIDER)),
    Case("floor.fail_base64", f"what a failing `from_string` `{fx.FAIL_BASE64}` cannot skip (`b64decode`)",
         "the whole failure in Python", None, "ns", _failure_floor(fx.FAIL_BASE64)),
    Case("floor.fail_url", "what a failing `from_string` `tgi/<base64 of \"not a url\">` cannot skip (`HttpUrl`)",
         "the whole failure in Python", None, "ns", _failure_floor(fx.FAIL_URL)),
    # Failing parses against the same failure in Python; the target bounds the
    # instruction-count ratio.
    Case("python.fail_no_slash", f'failing `from_string` `{fx.FAIL_NO_SLASH}` (no "/")', "the same in Python",
         0.5, "ns", _failure(fx.FAIL_NO_SLASH), target_ir=True),
    Case("python.fail_provider", f"failing `from_string` `{fx.FAIL_PROVIDER}` (unknown provider)",
         "the same in Python", 0.5, "ns", _failure(fx.FAIL_PROVIDER), target_ir=True),
    Case("python.fail_model", f"failing `from_string` `{fx.FAIL_MODEL}` (unknown model)", "the same in Python",
         0.5, "ns", _failure(fx.FAIL_MODEL), target_ir=True),
    Case("python.fail_base64", f"failing `from_string` `{fx.FAIL_BASE64}` (bad base64)", "the same in Python",
         0.5, "ns", _failure(fx.FAIL_BASE64), target_ir=True),
    Case("python.fail_url", "failing `from_string` `tgi/<base64 of \"not a url\">` (bad URL)", "the same in Python",
         0.5, "ns", _failure(fx.FAIL_URL), target_ir=True),
    Case("python.fail_vllm_at", f'failing `from_string` `{fx.FAIL_VLLM_AT}` (vllm without "@")',
         "the same in Python", 0.5, "ns", _failure(fx.FAIL_VLLM_AT), target_ir=True),
]
