#!/usr/bin/env python3
"""Writes a large OpenAPI 3 document for the derive benchmark.

The document looks like the large public API descriptions: thousands of
component schemas that refer to each other through local $refs (objects
nested in objects, lists of referenced entries, compositions, a few
recursive links), each with the constraints a derivation turns into rules,
and a paths section of operations that name the schemas but are never
reached from one of them. The same arguments always give the same bytes.

  bench/gen-openapi.py [--schemas N] [--paths N] [--yaml] > openapi.json

The defaults give about 14 MB of JSON. The schema "Entity0" reaches a
chain of 8 others; "Leaf<N>" schemas (every fourth) reach nothing.
"""
import argparse
import json
import random
import sys

WORDS = ("account amount balance customer currency address country city street postal code "
         "order line item quantity price total tax discount status created updated owner "
         "label note reference iban bic email phone name title description kind region").split()


def word(rng):
    return rng.choice(WORDS)


def camel(rng, n):
    parts = [word(rng) for _ in range(n)]
    return parts[0] + "".join(p.capitalize() for p in parts[1:])


def prose(rng, n):
    return " ".join(word(rng) for _ in range(n)).capitalize() + "."


def scalar(rng):
    """One property schema with the constraints of its type."""
    pick = rng.randrange(9)
    desc = prose(rng, rng.randrange(4, 14))
    if pick == 0:
        return {"type": "string", "minLength": 1, "maxLength": rng.choice([16, 64, 255]), "description": desc}
    if pick == 1:
        return {"type": "string", "pattern": "^[A-Z]{2}[0-9]{2}[A-Z0-9]{4,30}$", "description": desc}
    if pick == 2:
        return {"type": "string", "format": rng.choice(["email", "date", "date-time", "uuid"]), "description": desc}
    if pick == 3:
        return {"type": "integer", "minimum": 0, "maximum": rng.choice([100, 10000, 2147483647]), "description": desc}
    if pick == 4:
        return {"type": "number", "exclusiveMinimum": 0, "multipleOf": 0.01, "description": desc}
    if pick == 5:
        return {"type": "string", "enum": sorted({word(rng) for _ in range(rng.randrange(2, 7))}), "description": desc}
    if pick == 6:
        return {"type": "boolean", "description": desc, "readOnly": rng.random() < 0.2}
    if pick == 7:
        return {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string", "maxLength": 40},
                "description": desc}
    return {"type": "string", "nullable": True, "description": desc, "example": prose(rng, 6)}


def schema(rng, i, n, names):
    """Component schema i: scalars, nested objects, and $refs to later schemas."""
    props = {}
    for _ in range(rng.randrange(6, 14)):
        props[camel(rng, rng.randrange(1, 3))] = scalar(rng)
    # Entity<i> refers to the next entity (chains of 8), and lists entries
    # of the leaf after it; a few refer back to an earlier one (recursion,
    # skipped by a derivation).
    if names[i].startswith("Entity"):
        nxt = i + 1 if names[min(i + 1, n - 1)].startswith("Entity") else i + 2
        if nxt < n and nxt % 12 != 0:
            props[camel(rng, 2) + "Ref"] = {"$ref": "#/components/schemas/" + names[nxt]}
        leaf = i + 3 - i % 4
        if leaf < n:
            props[camel(rng, 2) + "List"] = {"type": "array", "maxItems": 100,
                                             "items": {"$ref": "#/components/schemas/" + names[leaf]}}
        if i > 0 and rng.random() < 0.1:
            props["parent"] = {"$ref": "#/components/schemas/" + names[rng.randrange(0, i)]}
    nested = {}
    for _ in range(rng.randrange(2, 5)):
        nested[camel(rng, 2)] = scalar(rng)
    props["details"] = {"type": "object", "properties": nested, "required": sorted(nested)[:1]}
    if rng.random() < 0.05:
        props["variant"] = {"oneOf": [{"$ref": "#/components/schemas/" + names[rng.randrange(n)]},
                                      {"type": "string"}]}
    required = sorted(rng.sample(sorted(props), min(len(props), 3)))
    return {"type": "object", "description": prose(rng, 20), "properties": props, "required": required,
            "additionalProperties": False}


def operation(rng, names):
    target = names[rng.randrange(len(names))]
    ref = {"$ref": "#/components/schemas/" + target}
    return {
        "operationId": camel(rng, 3),
        "summary": prose(rng, 8),
        "description": prose(rng, 40),
        "parameters": [{"name": camel(rng, 1), "in": "query", "required": False,
                        "schema": {"type": "string"}, "description": prose(rng, 10)} for _ in range(3)],
        "requestBody": {"content": {"application/json": {"schema": ref}}},
        "responses": {
            "200": {"description": prose(rng, 6), "content": {"application/json": {"schema": ref}}},
            "404": {"description": "Not found."},
        },
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--schemas", type=int, default=1800)
    ap.add_argument("--paths", type=int, default=2600)
    ap.add_argument("--yaml", action="store_true", help="write YAML (flow style, one JSON value per line)")
    args = ap.parse_args()
    rng = random.Random(20261217)
    n = args.schemas
    names = ["Entity%d" % i if i % 4 != 3 else "Leaf%d" % i for i in range(n)]
    schemas = {names[i]: schema(rng, i, n, names) for i in range(n)}
    paths = {}
    for i in range(args.paths):
        paths["/v1/%s/%d" % (word(rng), i)] = {"get": operation(rng, names), "post": operation(rng, names)}
    doc = {
        "openapi": "3.0.3",
        "info": {"title": "Generated API", "version": "1.0.0", "description": prose(rng, 30)},
        "paths": paths,
        "components": {"schemas": schemas},
    }
    if args.yaml:
        # JSON is YAML; one top-level member per line keeps it readable.
        out = ["%s: %s" % (json.dumps(k), json.dumps(v, sort_keys=False)) for k, v in doc.items()]
        sys.stdout.write("\n".join(out) + "\n")
    else:
        json.dump(doc, sys.stdout, indent=1)
        sys.stdout.write("\n")


if __name__ == "__main__":
    main()
