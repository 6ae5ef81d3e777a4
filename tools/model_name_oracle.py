"""A plain-Python reference of the model name rules, for property tests and fuzzing.

`Reference(supported_models)` rebuilds `validate_model_name`, `ModelName`
(construction, `from_string`, the canonical form) from the catalogue tables of
the extension's `vorn_plugin.supported_models`, so that the extension's
results can be compared with it input by input.  `outcome` runs one call and
describes its result or its failure (type, message, cause and context) in a
form that compares equal between the extension and the reference.
"""

import base64
from typing import Annotated, Any, Callable

from pydantic import BaseModel, BeforeValidator, ConfigDict, HttpUrl, ValidationError


def describe_error(error: BaseException) -> tuple:
    """What a caller can observe of a raised error."""
    cause = error.__cause__
    return (
        type(error),
        str(error),
        error.args,
        None if cause is None else (type(cause), str(cause)),
        type(error.__context__),
        error.__suppress_context__,
    )


def outcome(fn: Callable, *args: Any, **kwargs: Any) -> tuple:
    """("ok", result) or ("error", description); only Exception subclasses are caught."""
    try:
        return ("ok", fn(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - every Exception is a possible outcome here
        return ("error", describe_error(error))


def fields(model: Any) -> tuple:
    """The four fields of a model name, the URL as pydantic prints it."""
    url = model.url
    return (model.provider, type(model.provider), model.name, type(model.name), model.version, None if url is None else str(url))


class Reference:
    """The model name rules over the catalogue tables of one `supported_models` module."""

    def __init__(self, sm: Any) -> None:
        self.sm = sm
        provider_enum = sm.Provider
        url_family = lambda: {provider_enum.TGI, provider_enum.TEI}  # noqa: E731
        self._url_family = url_family

        def validate_model_name(model_name: str, provider: Any) -> str:
            if provider in url_family():
                try:
                    HttpUrl(model_name)
                except ValidationError as e:
                    raise ValueError(f"Invalid URL for TGI provider: {e}") from e
            elif provider == provider_enum.VLLM:
                if not model_name:
                    raise ValueError("Model name cannot be empty for VLLM provider")
            else:
                valid = [member.value for member in sm.MODEL_MAP[provider]]
                if model_name not in valid:
                    raise ValueError(
                        f'Invalid model name "{model_name}" for provider "{provider}". '
                        f"Valid models are: {', '.join(valid)}"
                    )
            return model_name

        # A provider that is missing or failed its own validation is reported by
        # pydantic for that field; name and version are then left unchecked.
        def checked_name(v: Any, info: Any) -> Any:
            provider = info.data.get("provider")
            return v if provider is None else validate_model_name(v, provider)

        def default_version(v: Any, info: Any) -> Any:
            if v is not None:
                return v
            provider = info.data.get("provider")
            return None if provider is None else sm.DEFAULT_VERSION_MAP[provider]

        class ModelName(BaseModel):
            model_config = ConfigDict(frozen=True)
            provider: provider_enum
            name: Annotated[str, BeforeValidator(checked_name)]
            version: Annotated[str | None, BeforeValidator(default_version)] = None
            url: HttpUrl | None = None

        self.validate_model_name = validate_model_name
        self.ModelName = ModelName

    def construct(self, **kwargs: Any) -> Any:
        return self.ModelName(**kwargs)

    def from_string(self, provider_model_string: str) -> Any:
        sm, cls = self.sm, self.ModelName
        try:
            provider_str, model_str = provider_model_string.split("/", 1)
        except ValueError as err:
            raise ValueError("Invalid format. Expected 'provider/model-name[-version]'") from err
        try:
            provider = sm.Provider(provider_str)
        except ValueError as err:
            raise ValueError("Invalid provider '" + provider_str + "'") from err

        if provider in self._url_family():
            try:
                url = base64.b64decode(model_str).decode()
                HttpUrl(url)
                return cls(provider=provider, name=url, url=url)
            except ValueError as e:
                raise ValueError(f"Invalid base64-encoded URL: {e}") from e

        if provider == sm.Provider.VLLM:
            if "@" not in model_str:
                raise ValueError("Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url")
            name, encoded = model_str.split("@", 1)
            try:
                url = base64.b64decode(encoded).decode()
                return cls(provider=provider, name=name, url=url)
            except Exception as e:
                raise ValueError(f"Invalid base64-encoded URL: {e}") from e

        models = sm.MODEL_MAP[provider]
        for member in sorted(models, key=lambda x: len(x.value), reverse=True):
            if model_str.startswith(member.value):
                rest = model_str[len(member.value) :].lstrip("-")
                version = rest if rest else sm.DEFAULT_VERSION_MAP[provider]
                return cls(provider=provider, name=member.value, version=version)
        raise ValueError(
            f'Could not match model name "{model_str}" for provider "{provider}". '
            f"Valid models are: {', '.join(member.value for member in models)}"
        )

    def to_string(self, model: Any) -> str:
        provider_enum = self.sm.Provider
        if model.provider in self._url_family():
            full = base64.b64encode(model.name.encode()).decode()
        elif model.provider == provider_enum.VLLM:
            if not model.url:
                raise ValueError("URL is required for VLLM models")
            full = model.name + "@" + base64.b64encode(str(model.url).encode()).decode()
        elif model.version:
            full = model.name + "-" + model.version
        else:
            full = model.name
        return model.provider.value + "/" + full


def same_outcome(actual: tuple, expected: tuple) -> bool:
    """Outcomes of the extension and of the reference agree (model names by their fields)."""
    if actual[0] != expected[0]:
        return False
    if actual[0] == "error":
        return actual[1] == expected[1]
    return fields(actual[1]) == fields(expected[1])


def _no_note(label: str) -> None:
    pass


note = _no_note  # set to hypothesis.event by the property tests, to count outcomes


def check_from_string(sm: Any, reference: Reference, text: Any) -> Any:
    """Asserts that `from_string(text)` behaves as the reference does; returns the result or None."""
    actual = outcome(sm.ModelName.from_string, text)
    expected = outcome(reference.from_string, text)
    assert same_outcome(actual, expected), f"from_string({text!r}):\n  got      {actual!r}\n  expected {expected!r}"
    if actual[0] == "error":
        assert isinstance(actual[1][0], type) and issubclass(actual[1][0], ValueError), actual
        note(actual[1][1].partition(":")[0].partition(" '")[0].partition(' "')[0][:40])
        return None
    note("parsed " + str(actual[1].provider.value))
    model = actual[1]
    assert type(model) is sm.ModelName
    # The canonical form is the reference's and parses back to an equal instance,
    # except where name-version begins with a longer value of the same enumeration.
    printed = outcome(str, model)
    assert printed == outcome(reference.to_string, model), (text, printed)
    again = outcome(sm.ModelName.from_string, printed[1])
    assert again[0] == "ok", (text, printed, again)
    if again[1] != model:
        assert model.version and again[1].name.startswith(model.name + "-") and again[1].name != model.name, (
            text,
            model,
            again[1],
        )
    return model
