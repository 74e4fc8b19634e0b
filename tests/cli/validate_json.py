#!/usr/bin/python3
"""Validates JSON against one definition of docs/tervak-cli.schema.json.

    validate_json.py SCHEMA DEFINITION FILE [--lines]

FILE holds one JSON value, or with --lines one per line (the history).
Prints each violation with its place and exits 1 when there is any; exits
2 when the schema itself is not a valid JSON Schema.
"""
import json
import sys

import jsonschema


def main():
    schema_path, definition, path = sys.argv[1:4]
    lines = "--lines" in sys.argv[4:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    try:
        validator_class.check_schema(schema)
    except jsonschema.exceptions.SchemaError as error:
        print(f"the schema is not valid: {error.message}")
        return 2
    if definition not in schema["$defs"]:
        print(f"the schema has no definition {definition}")
        return 2
    one = {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": f"#/$defs/{definition}"}
    validator = validator_class(one)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    values = [json.loads(line) for line in text.splitlines() if line.strip()] if lines else [json.loads(text)]
    if not values:
        print("nothing to validate")
        return 1
    failed = 0
    for number, value in enumerate(values, 1):
        for error in sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path)):
            place = "/".join(str(p) for p in error.absolute_path) or "(top)"
            print(f"value {number}, {place}: {error.message}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
