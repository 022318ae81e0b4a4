// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { safeHtml } from './safeHtml'

describe('v-safe-html', () => {
  it('renders only sanitised markup, also after an update', async () => {
    const html = ref<string | null>('<b>bold</b><script>window.__ran = true</script><img src=x onerror="alert(1)">')
    const Host = defineComponent({
      setup: () => () => withDirectives(h('div'), [[safeHtml, html.value]]),
    })
    const wrapper = mount(Host)
    expect(wrapper.html()).toContain('<b>bold</b>')
    expect(wrapper.html()).not.toMatch(/script|onerror/)

    html.value = '<style>body{display:none}</style><p>next</p>'
    await nextTick()
    expect(wrapper.element.innerHTML).toBe('<p>next</p>')

    html.value = null
    await nextTick()
    expect(wrapper.element.innerHTML).toBe('')
  })
})
