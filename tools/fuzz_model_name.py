#!/usr/bin/env python3
"""Coverage-guided fuzz target (atheris) for ModelName.from_string.

Each input becomes a model string in one of four shapes: raw text (lone
surrogates and NUL included), a provider word and arbitrary text, arbitrary
bytes base64-encoded (and sometimes mangled) after "tgi/", "tei/" or
"vllm/<name>@", and a catalogue value with a separator and a version.  The
extension must give exactly what the plain-Python reference of the rules
(model_name_oracle.py) gives: the same fields, or the same ValueError with the
same message and cause; the canonical form of every result must parse back.
Any difference, any other exception and any crash is a finding.

Run it through tools/fuzz.sh, which installs atheris and keeps the corpus.
`fuzz_model_name.py --seed DIR` writes the seed inputs into DIR and exits;
any other arguments are libFuzzer's.
"""

import base64
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
if os.environ.get("VORN_PLUGIN_BUILD"):
    sys.path.insert(0, os.environ["VORN_PLUGIN_BUILD"])
sys.path.insert(1, str(HERE.parent / "host"))
sys.path.insert(2, str(HERE))

SHAPES = 4
URL_PREFIXES = ["tgi/", "tei/", "vllm/name@", "vllm/@", "vllm/a/b@", "vllm/x@y@"]
SEPARATORS = ["", "-", "--", "_", ".", "@", "/", " ", "\0"]
SEEDS = [
    (0, "openai/gpt-4o".encode()),
    (0, "google/gemini-1.5-flash-8b".encode()),
    (0, "deepinfra/Qwen/Qwen2.5-72B-Instruct".encode()),
    (0, b"no separator"),
    (1, b"\x05gpt-4o-mini"),
    (2, b"\x00http://localhost:8080/"),
    (2, b"\x02http://127.0.0.1:8000"),
    (2, b"\x01\xff\xfe"),
    (3, b"\x03\x01latest"),
]


def seed(directory):
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    for number, (shape, payload) in enumerate(SEEDS):
        (directory / f"seed-{number}").write_bytes(bytes([shape]) + payload)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--seed":
        seed(sys.argv[2])
        return

    import atheris

    # Python-level coverage: the reference's branches follow the rules' paths, and
    # base64 and enum are what the extension calls on every input.
    with atheris.instrument_imports(include=["model_name_oracle", "base64", "enum"]):
        import model_name_oracle
        import vorn_plugin.supported_models as sm

    reference = model_name_oracle.Reference(sm)
    providers = [p.value for p in sm.Provider] + ["", "OpenAI", "x"]
    cloud = [(provider, member.value) for provider, models in sm.MODEL_MAP.items() for member in models]

    def model_string(data):
        fdp = atheris.FuzzedDataProvider(data)
        shape = fdp.ConsumeIntInRange(0, SHAPES - 1)
        if shape == 0:
            return fdp.ConsumeUnicode(fdp.remaining_bytes())
        if shape == 1:
            word = providers[fdp.ConsumeIntInRange(0, len(providers) - 1)]
            return word + "/" + fdp.ConsumeUnicode(fdp.remaining_bytes())
        if shape == 2:
            prefix = URL_PREFIXES[fdp.ConsumeIntInRange(0, len(URL_PREFIXES) - 1)]
            mangle = fdp.ConsumeIntInRange(0, 7)
            raw = fdp.ConsumeBytes(fdp.remaining_bytes())
            text = base64.b64encode(raw).decode()
            if mangle == 1:
                text = text.rstrip("=")
            elif mangle == 2:
                text = base64.urlsafe_b64encode(raw).decode()
            elif mangle == 3:
                text = text[: len(text) // 2] + "\n-_!" + text[len(text) // 2 :]
            elif mangle == 4:
                text = raw.decode("latin-1")
            return prefix + text
        provider, value = cloud[fdp.ConsumeIntInRange(0, len(cloud) - 1)]
        separator = SEPARATORS[fdp.ConsumeIntInRange(0, len(SEPARATORS) - 1)]
        return provider.value + "/" + value + separator + fdp.ConsumeUnicode(fdp.remaining_bytes())

    def test_one_input(data):
        model_name_oracle.check_from_string(sm, reference, model_string(data))

    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
