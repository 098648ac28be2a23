'use strict'
// The JSON Logic side of bench/peer.sh: the rules of bench/data/peer.ruleset.json
// (one compute rule, five validation rules) written for json-logic-engine,
// compiled once, and served like `quor engine` serves them: one JSON request
// per input line, one JSON answer per output line, in order, with the same
// members (decision, findings, effects). Lines other than evaluate lines (the
// load line at the top of the input) are answered {"ok":true}.
//
// Written to be as fast as the library allows: rules built with
// LogicEngine.build (compiled functions), messages as template functions,
// input split by hand from large chunks, the answers of a chunk written in
// one call.
const { LogicEngine } = require('json-logic-engine')

const engine = new LogicEngine()
const patterns = new Map()
engine.addMethod('matches', ([subject, pattern]) => {
  let re = patterns.get(pattern)
  if (!re) {
    re = new RegExp(pattern, 'u')
    patterns.set(pattern, re)
  }
  return typeof subject === 'string' && re.test(subject)
}, { deterministic: true })

const params = { maxTotal: 5000, countries: ['DE', 'AT'] }
const head = {
  ruleset: 'bench.peer',
  version: '1.0.0',
  checksum: process.env.PEER_CHECKSUM || ''
}
const source = 'bench.peer@1.0.0'

const subtotal = engine.build({
  reduce: [{ var: 'data.lines' },
    { '+': [{ var: 'accumulator' }, { '*': [{ var: 'current.price' }, { var: 'current.qty' }] }] }, 0]
})
const validations = [
  {
    id: 'order.total.max', code: 'ORD-MAX', severity: 'error', blocking: true, fields: ['/subtotal'],
    assert: engine.build({ '<=': [{ var: 'data.subtotal' }, { var: 'params.maxTotal' }] }),
    message: (s) => `The total ${s.data.subtotal} is above the limit of ${s.params.maxTotal}.`
  },
  {
    id: 'order.lines.qty', code: 'ORD-QTY', severity: 'error', blocking: true, forEach: 'lines', field: '/qty',
    assert: engine.build({ '>': [{ var: 'item.qty' }, 0] }),
    message: (s) => `Line ${s.item.sku} needs a quantity above zero.`
  },
  {
    id: 'order.email', code: 'ORD-EMAIL', severity: 'error', blocking: true, fields: ['/customer/email'],
    assert: engine.build({ matches: [{ var: 'data.customer.email' }, '^[^@ ]+@[^@ ]+$'] }),
    message: () => 'The e-mail address is not valid.'
  },
  {
    id: 'order.country', code: 'ORD-COUNTRY', severity: 'warning', blocking: false, fields: ['/country'],
    assert: engine.build({ in: [{ var: 'data.country' }, { var: 'params.countries' }] }),
    message: (s) => `Orders from ${s.data.country} are checked by hand.`
  },
  {
    id: 'order.customer', code: 'ORD-CUSTOMER', severity: 'error', blocking: true, fields: ['/customer/name'],
    assert: engine.build({ '!!': [{ var: 'data.customer.name' }] }),
    message: () => 'The order names no customer.'
  }
]

function finding (rule, scope, fields) {
  return {
    rule: rule.id,
    code: rule.code,
    severity: rule.severity,
    message: rule.message(scope),
    fields,
    blocking: rule.blocking,
    status: 'open',
    resolution: 'none',
    source
  }
}

function evaluate (request) {
  const data = request.data || {}
  const scope = { data, params, item: null }
  const value = subtotal(scope)
  data.subtotal = value
  const findings = []
  for (const rule of validations) {
    if (rule.forEach) {
      const items = data[rule.forEach] || []
      for (let i = 0; i < items.length; i++) {
        const s = { data, params, item: items[i] }
        if (!rule.assert(s)) findings.push(finding(rule, s, [`/${rule.forEach}/${i}${rule.field}`]))
      }
    } else if (!rule.assert(scope)) {
      findings.push(finding(rule, scope, rule.fields))
    }
  }
  let blocked = false
  for (const f of findings) blocked = blocked || f.blocking
  return {
    ruleset: head.ruleset,
    version: head.version,
    checksum: head.checksum,
    decision: blocked ? 'deny' : 'allow',
    findings,
    effects: [{ type: 'value', field: '/subtotal', value, rule: 'order.subtotal' }],
    commands: []
  }
}

function answer (line) {
  let request
  try {
    request = JSON.parse(line)
  } catch (e) {
    return JSON.stringify({ ok: false, error: { code: 'BAD_REQUEST', message: 'not JSON: ' + e.message } })
  }
  if (request.command !== 'evaluate') return '{"ok":true}'
  const out = { id: request.id, ok: true, result: evaluate(request.request) }
  return JSON.stringify(out)
}

let rest = ''
process.stdin.setEncoding('utf8')
process.stdin.on('data', (chunk) => {
  const text = rest + chunk
  let start = 0
  let out = ''
  for (;;) {
    const end = text.indexOf('\n', start)
    if (end < 0) break
    if (end > start) out += answer(text.slice(start, end)) + '\n'
    start = end + 1
  }
  rest = text.slice(start)
  if (out) process.stdout.write(out)
})
process.stdin.on('end', () => {
  if (rest.trim()) process.stdout.write(answer(rest) + '\n')
})
