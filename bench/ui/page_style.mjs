// An extra style sheet for the page under measurement, so variants of the
// page's look (every backdrop blur off, say) can be compared without a build.
export async function addPageStyle(page, css) {
  if (!css) return
  const text = JSON.stringify(css)
  await page.addInitScript({
    content: `document.addEventListener('DOMContentLoaded', () => {
      const s = document.createElement('style'); s.textContent = ${text}; document.head.appendChild(s) })`,
  })
}
