<?xml version="1.0" encoding="UTF-8"?>
<!-- The program's own layout of an exported thread: every message with its
     subject, author, e-mail, date and text, the replies nested under the
     message they answer. A message whose parent is not in the file starts a
     list of its own. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"
              doctype-system="about:legacy-compat"/>
  <xsl:key name="replies" match="MESSAGE" use="Вответ"/>
  <xsl:key name="byNumber" match="MESSAGE" use="Код"/>

  <xsl:template match="/">
    <html lang="ru">
      <head>
        <meta charset="UTF-8"/>
        <title><xsl:value-of select="normalize-space(MESSAGES/MESSAGE[1]/Тема)"/></title>
        <style>
          body { font-family: sans-serif; margin: 1em 2em; }
          ul.thread { list-style: none; padding-left: 1.5em; border-left: 1px solid #ccc; }
          body > ul.thread { padding-left: 0; border-left: none; }
          .head { background: #eef; padding: 0.2em 0.5em; }
          .subject { font-weight: bold; }
          .text { white-space: pre-wrap; margin: 0.3em 0.5em 0.8em; }
        </style>
      </head>
      <body>
        <xsl:for-each select="MESSAGES/MESSAGE[Код and not(key('byNumber', Вответ))]">
          <ul class="thread"><xsl:apply-templates select="."/></ul>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="MESSAGE">
    <li class="message" id="m{normalize-space(Код)}">
      <div class="head">
        <span class="subject"><xsl:value-of select="normalize-space(Тема)"/></span>
        <xsl:text> — </xsl:text>
        <span class="author"><xsl:value-of select="normalize-space(Автор)"/></span>
        <xsl:if test="normalize-space(АвторMail)">
          <xsl:text> </xsl:text>
          <span class="email">&lt;<xsl:value-of select="normalize-space(АвторMail)"/>&gt;</span>
        </xsl:if>
        <xsl:text>, </xsl:text>
        <span class="date"><xsl:value-of select="Дата"/></span>
      </div>
      <div class="text"><xsl:value-of select="Текст"/></div>
      <xsl:variable name="replies" select="key('replies', Код)[Код != current()/Код]"/>
      <xsl:if test="$replies">
        <ul class="thread"><xsl:apply-templates select="$replies"/></ul>
      </xsl:if>
    </li>
  </xsl:template>
</xsl:stylesheet>
