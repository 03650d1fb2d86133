// Native stand-ins for UI-kit inputs that do not run under happy-dom (the select's popper
// measures itself forever there): a <select> with <option>s, driven by setValue in tests.
import { defineComponent, h } from 'vue'

export const SelectStub = defineComponent({
  name: 'ElSelect',
  props: { modelValue: { type: [String, Number], default: '' }, placeholder: { type: String, default: '' } },
  emits: ['update:modelValue', 'change'],
  setup(props, { emit, slots, attrs }) {
    return () =>
      h(
        'select',
        {
          'data-test': attrs['data-test'],
          class: 'el-select-stub',
          value: props.modelValue,
          onChange: (e: Event) => {
            const value = (e.target as HTMLSelectElement).value
            emit('update:modelValue', value)
            emit('change', value)
          },
        },
        [h('option', { value: '' }, props.placeholder), slots.default?.()],
      )
  },
})

export const OptionStub = defineComponent({
  name: 'ElOption',
  props: { label: { type: String, default: '' }, value: { type: [String, Number], default: '' } },
  setup(props) {
    return () => h('option', { value: props.value }, props.label)
  },
})

export const selectStubs = { ElSelect: SelectStub, ElOption: OptionStub }
